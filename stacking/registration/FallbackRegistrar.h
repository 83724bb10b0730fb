#pragma once
// Automatic's second chance: the frames the first registrar could not align, or could not
// confirm to a fraction of a pixel (a soft Moon frame among features), go to the second, whose
// result is taken when it is ok; else the first one's result stands as it is. Owned, like the
// registrars inside, by one thread.

#include "stacking/registration/Registrar.h"

#include <memory>

namespace nightcomb {

class FallbackRegistrar : public Registrar {
  public:
    FallbackRegistrar(std::unique_ptr<Registrar> first, std::unique_ptr<Registrar> second);

    Registration estimate(const cv::Mat& grey) override;

  private:
    std::unique_ptr<Registrar> _first;
    std::unique_ptr<Registrar> _second;
};

}  // namespace nightcomb
