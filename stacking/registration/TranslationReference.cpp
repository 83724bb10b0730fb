#include "stacking/registration/TranslationReference.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace nightcomb {

namespace {

// Least weighted correlation between the registered frame and the base for a shift to count:
// noise-only and structureless frames stay far below, the planet and surface views of the
// synthetic truth in the worst seeing (blur sigma 5 px against a sharp base) well above.
constexpr double MIN_PLANET_MATCH = 0.6;
constexpr double MIN_SURFACE_MATCH = 0.5;
constexpr double MIN_REFINE_MATCH = 0.3;
// A quarter counts for the surface's turn only with a match as clear as the whole surface's,
// and the turn only when the rigid motion puts the quarters where their own shifts put them to
// within this many pixels (root mean square): a quarter that settled on the wrong ground does
// not tilt the whole frame, while the seeing's bending (which moves a quarter as a whole by
// up to a pixel) does not throw the turn away.
constexpr double MIN_TURN_MATCH = MIN_SURFACE_MATCH;
constexpr double MAX_TURN_RESIDUAL = 1.5;
// Below this many pixels at the corners the turn found in the first look is as good as final.
constexpr double TURN_SETTLED_PX = 1.0;

// OpenCV's phaseCorrelate multiplies its inputs by the window in place: it gets windowed copies
// and no window, so the shared reference is never written.
cv::Point2d phase_shift(const cv::Mat& base_windowed, const cv::Mat& patch, const cv::Mat& hann,
                        double* response) {
    cv::Mat windowed;
    cv::multiply(patch, hann, windowed);
    return cv::phaseCorrelate(base_windowed, windowed, cv::noArray(), response);
}

cv::Mat translation(double dx, double dy) {
    return (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
}

// Grey levels at the given fraction of a coarse sample of the frame: robust sky and peak levels
// without sorting every pixel.
double level_at(const cv::Mat& f, double fraction) {
    std::vector<float> sample;
    const int step = std::max(1, std::min(f.rows, f.cols) / 120);
    for (int y = 0; y < f.rows; y += step) {
        const float* row = f.ptr<float>(y);
        for (int x = 0; x < f.cols; x += step) {
            sample.push_back(row[x]);
        }
    }
    const size_t k = std::min(sample.size() - 1, static_cast<size_t>(fraction * sample.size()));
    std::nth_element(sample.begin(), sample.begin() + static_cast<long>(k), sample.end());
    return sample[k];
}

// A square of side `side` centred as near to c as the frame allows.
cv::Rect square_inside(cv::Point2d c, int side, cv::Size size) {
    const int w = std::min(side, size.width);
    const int h = std::min(side, size.height);
    int x = static_cast<int>(std::lround(c.x - w / 2.0));
    int y = static_cast<int>(std::lround(c.y - h / 2.0));
    x = std::clamp(x, 0, size.width - w);
    y = std::clamp(y, 0, size.height - h);
    return {x, y, w, h};
}

cv::Mat hann_for(cv::Size size) {
    cv::Mat hann;
    cv::createHanningWindow(hann, size, CV_32F);
    return hann;
}

// The regions whose shifts after a feature warp tell what is left of the motion: one in each
// quarter, so their shifts also tell a small turn, zoom or tilt.
std::vector<cv::Rect> refine_regions(cv::Size size) {
    const int side = std::min(128, std::min(size.width, size.height) / 2 / 16 * 16);
    if (side < 48) {
        return {};
    }
    std::vector<cv::Rect> regions;
    for (double fy : {0.25, 0.75}) {
        for (double fx : {0.25, 0.75}) {
            regions.push_back(square_inside({size.width * fx, size.height * fy}, side, size));
        }
    }
    return regions;
}

// Least-squares motion z -> a z + b carrying the points q onto p: a similarity (turn and zoom),
// or with rigid a turn alone (|a| = 1). *rms, when asked: the root mean square distance left
// between the carried q and p.
cv::Matx33d fit_motion(const std::vector<std::complex<double>>& q,
                       const std::vector<std::complex<double>>& p, bool rigid,
                       double* rms = nullptr) {
    std::complex<double> qc(0, 0);
    std::complex<double> pc(0, 0);
    for (size_t k = 0; k < q.size(); ++k) {
        qc += q[k];
        pc += p[k];
    }
    qc /= static_cast<double>(q.size());
    pc /= static_cast<double>(q.size());
    std::complex<double> num(0, 0);
    double den = 0.0;
    for (size_t k = 0; k < q.size(); ++k) {
        num += (p[k] - pc) * std::conj(q[k] - qc);
        den += std::norm(q[k] - qc);
    }
    std::complex<double> a = num / den;
    if (rigid) {
        a = std::abs(num) > 0.0 ? num / std::abs(num) : 1.0;
    }
    const std::complex<double> b = pc - a * qc;
    if (rms != nullptr) {
        double sum = 0.0;
        for (size_t k = 0; k < q.size(); ++k) {
            sum += std::norm(a * q[k] + b - p[k]);
        }
        *rms = std::sqrt(sum / static_cast<double>(q.size()));
    }
    return cv::Matx33d(a.real(), -a.imag(), b.real(), a.imag(), a.real(), b.imag(), 0, 0, 1);
}

// Most of each quarter of the frame: the regions whose shifts tell the surface's turn.
std::vector<cv::Rect> quarter_regions(cv::Size size) {
    const int w = size.width / 2 * 4 / 5 / 16 * 16;
    const int h = size.height / 2 * 4 / 5 / 16 * 16;
    if (w < 64 || h < 64) {
        return {};
    }
    std::vector<cv::Rect> regions;
    for (double fy : {0.25, 0.75}) {
        for (double fx : {0.25, 0.75}) {
            const int x = static_cast<int>(std::lround(size.width * fx - w / 2.0));
            const int y = static_cast<int>(std::lround(size.height * fy - h / 2.0));
            regions.emplace_back(x, y, w, h);
        }
    }
    return regions;
}

// The shift of quarter k of the base when the frame lies on the base by a plain translation by
// t, found by windowed phase correlation: a start for the sub-pixel refinement when a turn
// carried the quarter beyond its reach. False when the peak is implausibly far.
bool coarse_quarter_shift(const TranslationReference& ref, size_t k, const cv::Mat& grey,
                          cv::Point2d t, cv::Point2d* d) {
    const cv::Rect region = ref.quarters[k].region;
    // The frame shows base point x at x - t.
    cv::Rect moved(region.x - static_cast<int>(std::lround(t.x)),
                   region.y - static_cast<int>(std::lround(t.y)), region.width, region.height);
    moved.x = std::clamp(moved.x, 0, ref.size.width - region.width);
    moved.y = std::clamp(moved.y, 0, ref.size.height - region.height);
    if (moved.x < 0 || moved.y < 0) {
        return false;
    }
    const cv::Point2d offset(moved.x - region.x, moved.y - region.y);
    double response = 0.0;
    const cv::Point2d s =
        phase_shift(ref.quarter_windowed[k], to_float(grey(moved)), ref.quarter_hann, &response);
    // The patch at offset o shows the region displaced by s: the whole base-side shift is
    // -(s + o), of which t is already in the translation.
    *d = cv::Point2d(-s.x - offset.x - t.x, -s.y - offset.y - t.y);
    return std::abs(s.x) < region.width / 4.0 && std::abs(s.y) < region.height / 4.0;
}

// One look at the turn left in m: the four quarters' shifts under m, fitted by a rigid motion
// that becomes *correction (to be put before m). search: m is a plain translation, and a
// quarter that does not settle near it is looked for by phase correlation first. *turn_px: how
// far the correction's turn moves the frame's corners; *coarse_only: a quarter counted by its
// correlation peak alone. False when fewer than three quarters
// settle on a clear match or the rigid motion leaves them too far from their shifts.
bool look_for_turn(const TranslationReference& ref, const cv::Mat& grey, const cv::Matx33d& m,
                   bool search, cv::Matx33d* correction, double* turn_px, bool* coarse_only) {
    *coarse_only = false;
    std::vector<std::complex<double>> q;
    std::vector<std::complex<double>> p;
    for (size_t k = 0; k < ref.quarters.size(); ++k) {
        const ShiftTemplate& tpl = ref.quarters[k];
        if (!tpl.usable) {
            continue;
        }
        cv::Point2d d(0, 0);
        double match = 0.0;
        bool found = refine_shift(tpl, grey, m, &d, &match) && match >= MIN_TURN_MATCH;
        cv::Point2d coarse;
        if (!found && search &&
            coarse_quarter_shift(ref, k, grey, cv::Point2d(m(0, 2), m(1, 2)), &coarse)) {
            d = coarse;
            found = refine_shift(tpl, grey, m, &d, &match) && match >= MIN_TURN_MATCH;
            if (!found) {
                // The turn inside a quarter can keep its refinement from settling before the
                // turn is known: the correlation peak stands in, and the second look, which
                // then always follows, checks it.
                d = coarse;
                found = true;
                *coarse_only = true;
            }
        }
        if (!found) {
            continue;
        }
        // The region's centre c lands at c - d under m: the correction carries it to c.
        const cv::Point2d c(tpl.region.x + tpl.region.width / 2.0,
                            tpl.region.y + tpl.region.height / 2.0);
        q.emplace_back(c.x, c.y);
        p.emplace_back(c.x + d.x, c.y + d.y);
    }
    if (q.size() < 3) {
        return false;
    }
    double rms = 0.0;
    *correction = fit_motion(q, p, true, &rms);
    if (!(rms <= MAX_TURN_RESIDUAL) && q.size() == 4) {
        // One quarter off (a wrong correlation peak, a patch the seeing bent hard): the three
        // that agree best decide, if they agree well.
        for (size_t out = 0; out < 4; ++out) {
            std::vector<std::complex<double>> q3;
            std::vector<std::complex<double>> p3;
            for (size_t k = 0; k < 4; ++k) {
                if (k != out) {
                    q3.push_back(q[k]);
                    p3.push_back(p[k]);
                }
            }
            double rms3 = 0.0;
            const cv::Matx33d c = fit_motion(q3, p3, true, &rms3);
            if (rms3 < rms) {
                rms = rms3;
                *correction = c;
            }
        }
    }
    if (!(rms <= MAX_TURN_RESIDUAL)) {
        return false;
    }
    const std::complex<double> a((*correction)(0, 0), (*correction)(1, 0));
    *turn_px = std::abs(a - 1.0) * std::hypot(ref.size.width, ref.size.height) / 2.0;
    return true;
}

// The frame's rigid motion onto the base, starting from its translation: a first look, and a
// second under the turn found when that turn moved the corners by more than a pixel or rests on
// a correlation peak alone (the quarters then match better, and far corners come within the
// refinement's reach). False when a look finds no trustworthy turn.
bool find_turn(const TranslationReference& ref, const cv::Mat& grey, const cv::Matx33d& shift,
               cv::Matx33d* m) {
    *m = shift;
    for (int look = 0; look < 2; ++look) {
        cv::Matx33d correction;
        double turn_px = 0.0;
        bool coarse_only = false;
        if (!look_for_turn(ref, grey, *m, look == 0, &correction, &turn_px, &coarse_only)) {
            return false;
        }
        *m = correction * *m;
        if (turn_px <= TURN_SETTLED_PX && !coarse_only) {
            break;
        }
    }
    return true;
}

}  // namespace

CompactObject find_compact_object(const cv::Mat& g) {
    CompactObject out;
    if (g.empty()) {
        return out;
    }
    const double sky = level_at(g, 0.1);
    const double peak = level_at(g, 0.9995);
    if (peak - sky < 30.0 || sky > 60.0) {
        return out;
    }
    const double threshold = sky + 0.25 * (peak - sky);
    const cv::Mat mask = g > threshold;
    cv::Mat labels;
    cv::Mat stats;
    cv::Mat centroids;
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    int best = 0;
    int total = 0;
    for (int k = 1; k < n; ++k) {
        total += stats.at<int>(k, cv::CC_STAT_AREA);
        if (best == 0 ||
            stats.at<int>(k, cv::CC_STAT_AREA) > stats.at<int>(best, cv::CC_STAT_AREA)) {
            best = k;
        }
    }
    if (best == 0) {
        return out;
    }
    const int area = stats.at<int>(best, cv::CC_STAT_AREA);
    if (area < 200 || area < 0.8 * total || area > 0.5 * g.size().area()) {
        return out;
    }
    out.found = true;
    out.threshold = threshold;
    out.mask = mask;
    out.bounds = cv::Rect(stats.at<int>(best, cv::CC_STAT_LEFT), stats.at<int>(best, cv::CC_STAT_TOP),
                          stats.at<int>(best, cv::CC_STAT_WIDTH),
                          stats.at<int>(best, cv::CC_STAT_HEIGHT));
    return out;
}

ShiftTemplate make_shift_template(const cv::Mat& base_grey, cv::Rect region, int stride) {
    ShiftTemplate tpl;
    region &= cv::Rect(0, 0, base_grey.cols, base_grey.rows);
    if (region.width < 16 * stride || region.height < 16 * stride) {
        return tpl;
    }
    tpl.region = region;
    tpl.stride = stride;
    const cv::Mat full = to_float(base_grey)(region);
    cv::Mat full_gx;
    cv::Mat full_gy;
    cv::Sobel(full, full_gx, CV_32F, 1, 0, 3, 1.0 / 8.0);
    cv::Sobel(full, full_gy, CV_32F, 0, 1, 3, 1.0 / 8.0);
    // Every stride-th pixel: a smooth region loses nothing by it, and the iterations get cheaper
    // by the square of the stride.
    const cv::Size sampled(region.width / stride, region.height / stride);
    cv::Mat t;
    cv::Mat gx;
    cv::Mat gy;
    cv::resize(full, t, sampled, 0, 0, cv::INTER_NEAREST);
    cv::resize(full_gx, gx, sampled, 0, 0, cv::INTER_NEAREST);
    cv::resize(full_gy, gy, sampled, 0, 0, cv::INTER_NEAREST);
    tpl.w = hann_for(sampled);
    tpl.w_sum = cv::sum(tpl.w)[0];
    const double mean = t.dot(tpl.w) / tpl.w_sum;
    tpl.t = t - mean;
    tpl.wgx = gx.mul(tpl.w);
    tpl.wgy = gy.mul(tpl.w);
    tpl.gx_sum = cv::sum(tpl.wgx)[0];
    tpl.gy_sum = cv::sum(tpl.wgy)[0];
    tpl.gxt = tpl.wgx.dot(tpl.t);
    tpl.gyt = tpl.wgy.dot(tpl.t);
    const cv::Matx22d h(gx.dot(tpl.wgx), gx.dot(tpl.wgy), gx.dot(tpl.wgy), gy.dot(tpl.wgy));
    tpl.t_energy = tpl.t.dot(tpl.t.mul(tpl.w));
    if (!(cv::determinant(h) > 1e-6 * tpl.w_sum * tpl.w_sum) || !(tpl.t_energy > 0.0)) {
        return tpl;  // flat: no gradient to find a shift by
    }
    tpl.h_inv = h.inv();
    tpl.usable = true;
    return tpl;
}

bool refine_shift(const ShiftTemplate& tpl, const cv::Mat& frame_grey, const cv::Matx33d& m,
                  cv::Point2d* d, double* match) {
    *match = 0.0;
    if (!tpl.usable) {
        return false;
    }
    const cv::Point2d start = *d;
    cv::Mat sampled;
    cv::Mat warped;
    for (int iteration = 0; iteration < 8; ++iteration) {
        // Sample u is base point stride * u + corner; the frame is sampled where T(d) * m sends
        // it.
        const double k = 1.0 / tpl.stride;
        const cv::Matx33d to_base =
            cv::Matx33d(k, 0, k * (d->x - tpl.region.x), 0, k, k * (d->y - tpl.region.y), 0, 0, 1) *
            m;
        if (m(2, 0) == 0.0 && m(2, 1) == 0.0) {
            cv::warpAffine(frame_grey, sampled, cv::Mat(to_base).rowRange(0, 2), tpl.w.size(),
                           cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        } else {
            cv::warpPerspective(frame_grey, sampled, cv::Mat(to_base), tpl.w.size(),
                                cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        }
        // Sampled straight from the 8-bit frame: rounding to whole grey levels is far below the
        // sensor noise, and the whole frame need not be converted.
        sampled.convertTo(warped, CV_32F);
        const double mean = warped.dot(tpl.w) / tpl.w_sum;
        warped -= mean;
        // warped(u) ~ base(u + d_true - d): the error along the gradient is the missing shift.
        const cv::Mat e = warped - tpl.t;
        // Gradients are per base pixel, so the step is in base pixels whatever the stride.
        const cv::Vec2d step = tpl.h_inv * cv::Vec2d(e.dot(tpl.wgx), e.dot(tpl.wgy));
        if (!std::isfinite(step[0]) || !std::isfinite(step[1])) {
            return false;
        }
        d->x += step[0];
        d->y += step[1];
        if (std::hypot(d->x - start.x, d->y - start.y) > 3.0) {
            return false;
        }
        if (std::hypot(step[0], step[1]) < 0.005) {
            break;
        }
    }
    const double energy = warped.dot(warped.mul(tpl.w));
    if (!(energy > 0.0)) {
        return false;
    }
    *match = warped.dot(tpl.t.mul(tpl.w)) / std::sqrt(energy * tpl.t_energy);
    return true;
}

TranslationReference make_translation_reference(const cv::Mat& grey) {
    TranslationReference ref;
    ref.size = grey.size();
    const cv::Mat g = to_float(grey);
    const cv::Size size = ref.size;

    for (const cv::Rect& r : refine_regions(size)) {
        ref.refine.push_back(make_shift_template(g, r, 1));
    }
    for (const cv::Rect& r : quarter_regions(size)) {
        // Every second pixel: the quarters are large, and a turn is told by their centres.
        ref.quarters.push_back(make_shift_template(g, r, 2));
        if (ref.quarter_hann.empty()) {
            ref.quarter_hann = hann_for(r.size());
        }
        cv::Mat windowed;
        cv::multiply(g(r), ref.quarter_hann, windowed);
        ref.quarter_windowed.push_back(windowed);
    }

    // Surface: the central three quarters, large enough to hold the same ground in a frame that
    // drifted by a tenth of its size.
    const cv::Size region_size(std::max(8, size.width * 3 / 4), std::max(8, size.height * 3 / 4));
    ref.region =
        cv::Rect((size.width - region_size.width) / 2, (size.height - region_size.height) / 2,
                 region_size.width, region_size.height) &
        cv::Rect(0, 0, size.width, size.height);
    if (ref.region.width >= 16 && ref.region.height >= 16) {
        ref.surface_hann = hann_for(ref.region.size());
        cv::multiply(g(ref.region), ref.surface_hann, ref.surface_windowed);
        ref.surface = make_shift_template(g, ref.region, 2);
    }

    const CompactObject object = find_compact_object(g);
    if (!object.found) {
        return ref;
    }
    ref.threshold = object.threshold;
    const cv::Moments mo = cv::moments(object.mask, true);
    ref.centre = cv::Point2d(mo.m10 / mo.m00, mo.m01 / mo.m00);
    ref.object_area = mo.m00;
    const int extent = std::max(object.bounds.width, object.bounds.height);
    const int side = cv::getOptimalDFTSize(static_cast<int>(extent * 1.4) + 16);
    ref.window = square_inside(ref.centre, side, size);
    if (ref.window.width < 16 || ref.window.height < 16) {
        return ref;
    }
    ref.planet_hann = hann_for(ref.window.size());
    cv::multiply(g(ref.window), ref.planet_hann, ref.planet_windowed);
    ref.planet = make_shift_template(g, ref.window, 2);
    ref.object_found = ref.planet.usable;
    return ref;
}

Registration register_planet(const TranslationReference& ref, const cv::Mat& grey) {
    Registration out;
    out.by = AlignedBy::Planet;
    if (!ref.object_found || grey.size() != ref.size) {
        return out;
    }
    const cv::Moments mo = cv::moments(grey > ref.threshold, true);
    // Too little: the object is lost or mostly outside; too much: a saturated or bright frame
    // in which the centre of brightness means nothing.
    if (mo.m00 < 0.5 * ref.object_area || mo.m00 > 2.0 * ref.object_area) {
        return out;
    }
    const cv::Point2d coarse(mo.m10 / mo.m00 - ref.centre.x, mo.m01 / mo.m00 - ref.centre.y);
    const cv::Rect moved =
        square_inside(cv::Point2d(ref.window.x + ref.window.width / 2.0 + coarse.x,
                                  ref.window.y + ref.window.height / 2.0 + coarse.y),
                      ref.window.width, ref.size);
    if (moved.size() != ref.window.size()) {
        return out;
    }
    // The centre of brightness is usually within a pixel: the fine shift starts from it, and
    // only when that does not settle on a clear match does phase correlation look again.
    cv::Point2d d(-coarse.x, -coarse.y);
    double match = 0.0;
    if (refine_shift(ref.planet, grey, cv::Matx33d::eye(), &d, &match) &&
        match >= MIN_PLANET_MATCH) {
        out.ok = true;
        out.confirmed = true;
        out.confidence = match;
        out.m = translation(d.x, d.y);
        return out;
    }
    const cv::Point2d offset(moved.x - ref.window.x, moved.y - ref.window.y);
    double response = 0.0;
    const cv::Point2d s =
        phase_shift(ref.planet_windowed, to_float(grey(moved)), ref.planet_hann, &response);
    cv::Point2d shift = offset + s;
    // A peak far from where the object was found belongs to something else in the window.
    const double agree = std::max(4.0, 0.1 * ref.window.width);
    if (std::hypot(shift.x - coarse.x, shift.y - coarse.y) > agree) {
        shift = coarse;
    }
    // The base-side shift of the frame->base translation is minus the frame's displacement.
    d = cv::Point2d(-shift.x, -shift.y);
    if (!refine_shift(ref.planet, grey, cv::Matx33d::eye(), &d, &match)) {
        return out;
    }
    out.confidence = match;
    if (!(match >= MIN_PLANET_MATCH)) {
        return out;
    }
    out.ok = true;
    out.confirmed = true;
    out.m = translation(d.x, d.y);
    return out;
}

Registration register_surface(const TranslationReference& ref, const cv::Mat& grey) {
    Registration out;
    out.by = AlignedBy::Surface;
    if (!ref.surface.usable || grey.size() != ref.size) {
        return out;
    }
    const cv::Mat f = to_float(grey(ref.region));
    cv::Scalar mean;
    cv::Scalar dev;
    cv::meanStdDev(f, mean, dev);
    if (dev[0] < 1.0) {
        return out;  // black, saturated or flat: nothing to correlate
    }
    double response = 0.0;
    const cv::Point2d s = phase_shift(ref.surface_windowed, f, ref.surface_hann, &response);
    if (std::abs(s.x) > ref.region.width / 4.0 || std::abs(s.y) > ref.region.height / 4.0) {
        return out;
    }
    const cv::Point2d coarse(-s.x, -s.y);
    cv::Point2d d = coarse;
    double match = 0.0;
    const bool shifted = refine_shift(ref.surface, grey, cv::Matx33d::eye(), &d, &match);
    // The turn is judged before the shift's own match: a turned frame matches the base worse
    // by its shift alone than once turned back, and a large turn can keep the shift alone from
    // settling at all. The whole surface confirms the turned motion, whose shift it polishes
    // on the way.
    const cv::Point2d start = shifted ? d : coarse;
    cv::Matx33d turned;
    if (find_turn(ref, grey, cv::Matx33d(1, 0, start.x, 0, 1, start.y, 0, 0, 1), &turned)) {
        cv::Point2d e(0, 0);
        double turned_match = 0.0;
        // The turned motion must match the whole surface at least as well as the shift alone
        // (within the noise of the match), else the shift stands: the quarters only propose.
        if (refine_shift(ref.surface, grey, turned, &e, &turned_match) &&
            turned_match >= MIN_SURFACE_MATCH && (!shifted || turned_match >= match - 0.002)) {
            out.ok = true;
            out.confirmed = true;
            out.confidence = turned_match;
            out.m =
                cv::Mat(cv::Matx33d(1, 0, e.x, 0, 1, e.y, 0, 0, 1) * turned).rowRange(0, 2).clone();
            return out;
        }
    }
    out.confidence = match;
    if (!shifted || !(match >= MIN_SURFACE_MATCH)) {
        return out;
    }
    out.ok = true;
    out.confirmed = true;
    out.m = translation(d.x, d.y);
    return out;
}

bool refine_transform(const TranslationReference& ref, const cv::Mat& grey, cv::Mat* m) {
    if (ref.refine.empty() || grey.size() != ref.size) {
        return false;
    }
    const cv::Matx33d h = as_3x3(*m);
    std::vector<std::complex<double>> q;
    std::vector<std::complex<double>> p;
    for (const ShiftTemplate& tpl : ref.refine) {
        cv::Point2d d(0, 0);
        double match = 0.0;
        if (!refine_shift(tpl, grey, h, &d, &match) || !(match >= MIN_REFINE_MATCH)) {
            continue;  // an empty corner of a star field, say
        }
        // The region's centre c lands at c - d under m: the correction carries it to c.
        const cv::Point2d c(tpl.region.x + tpl.region.width / 2.0,
                            tpl.region.y + tpl.region.height / 2.0);
        q.emplace_back(c.x, c.y);
        p.emplace_back(c.x + d.x, c.y + d.y);
    }
    if (q.size() < 2) {
        return false;
    }
    cv::Matx33d correction = fit_motion(q, p, false);
    if (q.size() == 4 && m->rows == 3) {
        std::vector<cv::Point2f> from;
        std::vector<cv::Point2f> to;
        for (size_t k = 0; k < 4; ++k) {
            from.emplace_back(static_cast<float>(q[k].real()), static_cast<float>(q[k].imag()));
            to.emplace_back(static_cast<float>(p[k].real()), static_cast<float>(p[k].imag()));
        }
        correction = cv::Matx33d(cv::getPerspectiveTransform(from, to, cv::DECOMP_SVD));
    }
    const cv::Mat refined(correction * h);
    *m = m->rows == 2 ? refined.rowRange(0, 2).clone() : refined.clone();
    return true;
}

cv::Mat to_float(const cv::Mat& grey) {
    if (grey.type() == CV_32F) {
        return grey;
    }
    cv::Mat f;
    grey.convertTo(f, CV_32F);
    return f;
}

}  // namespace nightcomb
