#pragma once
// Corrects what is left of the transform the registrar it wraps found, against the base frame's
// grey levels (the quarter regions of the TranslationReference), and marks it confirmed when that
// settles. A transform the correction cannot settle stands as found, unconfirmed. Owned, like
// the registrar inside, by one thread.

#include "stacking/registration/Registrar.h"
#include "stacking/registration/TranslationReference.h"

#include <memory>

namespace nightcomb {

class SubPixelRefiner : public Registrar {
  public:
    SubPixelRefiner(std::unique_ptr<Registrar> inner,
                    std::shared_ptr<const TranslationReference> reference);

    Registration estimate(const cv::Mat& grey) override;

  private:
    std::unique_ptr<Registrar> _inner;
    std::shared_ptr<const TranslationReference> _reference;
};

}  // namespace nightcomb
