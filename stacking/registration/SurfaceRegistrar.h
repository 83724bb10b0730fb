#pragma once
// Registration of an extended surface (the Moon, the Sun): phase correlation of the large central
// region, its sub-pixel shift, then the turn of the picture (a field that rotates while the
// recording runs) from the four quarter regions. A rigid motion; confirmed whenever it is ok.
// Stateless apart from the shared read-only reference, so any thread may own one.

#include "stacking/registration/Registrar.h"
#include "stacking/registration/TranslationReference.h"

#include <memory>

namespace nightcomb {

class SurfaceRegistrar : public Registrar {
  public:
    // reference: the base frame's side; without one nothing is ever found.
    explicit SurfaceRegistrar(std::shared_ptr<const TranslationReference> reference);

    Registration estimate(const cv::Mat& grey) override;

  private:
    std::shared_ptr<const TranslationReference> _reference;
};

}  // namespace nightcomb
