#pragma once
// Registration of a planet on a dark sky: the disc's centre of brightness, then a sub-pixel shift
// of the window around it (phase correlation when the centre alone does not settle). Translation
// only; confirmed whenever it is ok. Stateless apart from the shared read-only reference, so any
// thread may own one.

#include "stacking/registration/Registrar.h"
#include "stacking/registration/TranslationReference.h"

#include <memory>

namespace nightcomb {

class PlanetRegistrar : public Registrar {
  public:
    // reference: the base frame's side; without one nothing is ever found.
    explicit PlanetRegistrar(std::shared_ptr<const TranslationReference> reference);

    Registration estimate(const cv::Mat& grey) override;

  private:
    std::shared_ptr<const TranslationReference> _reference;
};

}  // namespace nightcomb
