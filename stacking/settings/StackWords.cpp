/*
 * Holds the tables that turn a stacking job's choices into text and back. Each function builds one
 * static table on its first call and returns a const reference to it, so a row found by words_of
 * stays valid for the rest of the run. from_stored and from_command walk the same rows and compare
 * the whole text, with case. A row's position matters as well, because the window lists the
 * choices in table order.
 */
#include "stacking/settings/StackWords.h"

namespace nightcomb {

// The FITS values are the texts results have always carried ("Csillag", "Hold", the method and
// hemisphere names of the stacking page), so headers written before read the same.

const std::vector<ChoiceWords<StackMethod>>& method_words() {
    // A row holds the value, display key, stored word, command word and FITS text, in that order.
    // The last three are all QString, so swapped columns would still compile.
    static const std::vector<ChoiceWords<StackMethod>> table = {
        {StackMethod::Average, "method_average", QStringLiteral("average"),
         QStringLiteral("average"), QStringLiteral("Átlagolás")},
        {StackMethod::Maximum, "method_maximum", QStringLiteral("maximum"),
         QStringLiteral("maximum"), QStringLiteral("Maximum (Lucky Imaging)")},
        {StackMethod::Median, "method_median", QStringLiteral("median"), QStringLiteral("median"),
         QStringLiteral("Medián (Közelítő, kis RAM)")},
        {StackMethod::SigmaClipped, "method_sigma", QStringLiteral("sigma"),
         QStringLiteral("sigma"), QStringLiteral("Sigma-clipped average")},
    };
    return table;
}

const std::vector<ChoiceWords<AlignMode>>& align_words() {
    static const std::vector<ChoiceWords<AlignMode>> table = {
        {AlignMode::Automatic, "align_auto", QStringLiteral("auto"), QStringLiteral("auto"),
         QStringLiteral("auto")},
        {AlignMode::Features, "align_features", QStringLiteral("features"),
         QStringLiteral("features"), QStringLiteral("features")},
        {AlignMode::Planet, "align_planet", QStringLiteral("planet"), QStringLiteral("planet"),
         QStringLiteral("planet")},
        {AlignMode::Surface, "align_surface", QStringLiteral("surface"), QStringLiteral("surface"),
         QStringLiteral("surface")},
    };
    return table;
}

// The stored word is Hungarian and the command word English: "Hold" in config.json and "moon" on
// the command line both mean RotationTarget::Moon. from_stored finds nothing for "moon".
const std::vector<ChoiceWords<RotationTarget>>& target_words() {
    static const std::vector<ChoiceWords<RotationTarget>> table = {
        {RotationTarget::Stars, "star_speed", QStringLiteral("Csillag"), QStringLiteral("star"),
         QStringLiteral("Csillag")},
        {RotationTarget::Moon, "moon_speed", QStringLiteral("Hold"), QStringLiteral("moon"),
         QStringLiteral("Hold")},
    };
    return table;
}

// config.json keeps the hemisphere as its index in the list ("hemisphere_index").
const std::vector<ChoiceWords<Hemisphere>>& hemisphere_words() {
    // The stored "0" and "1" are the row positions written as text. Reordering the rows without
    // the numbers would make a saved index select the other hemisphere.
    static const std::vector<ChoiceWords<Hemisphere>> table = {
        {Hemisphere::North, "hemi_north", QStringLiteral("0"), QStringLiteral("north"),
         QStringLiteral("Északi félteke (N)")},
        {Hemisphere::South, "hemi_south", QStringLiteral("1"), QStringLiteral("south"),
         QStringLiteral("Déli félteke (S)")},
    };
    return table;
}

const std::vector<ChoiceWords<LocalAlign>>& local_words() {
    static const std::vector<ChoiceWords<LocalAlign>> table = {
        {LocalAlign::Automatic, "local_auto", QStringLiteral("auto"), QStringLiteral("auto"),
         QStringLiteral("auto")},
        {LocalAlign::On, "local_on", QStringLiteral("on"), QStringLiteral("on"),
         QStringLiteral("on")},
        {LocalAlign::Off, "local_off", QStringLiteral("off"), QStringLiteral("off"),
         QStringLiteral("off")},
    };
    return table;
}

// The window settings keep this choice as true or false, so the word "auto" is refused as the
// value of rgb_align in config.json.
const std::vector<ChoiceWords<RgbAlign>>& rgb_align_words() {
    static const std::vector<ChoiceWords<RgbAlign>> table = {
        {RgbAlign::Automatic, "rgb_align_auto", QStringLiteral("auto"), QStringLiteral("auto"),
         QStringLiteral("auto")},
        {RgbAlign::Off, "rgb_align_off", QStringLiteral("off"), QStringLiteral("off"),
         QStringLiteral("off")},
    };
    return table;
}

// How results are named; no FITS card carries it.
const std::vector<ChoiceWords<ResultNaming>>& naming_words() {
    // The null QString fills the FITS column, which this choice does not use.
    static const std::vector<ChoiceWords<ResultNaming>> table = {
        {ResultNaming::UnixTime, "naming_stacked", QStringLiteral("stacked"),
         QStringLiteral("stacked"), QString()},
        {ResultNaming::DateTarget, "naming_date", QStringLiteral("date"), QStringLiteral("date"),
         QString()},
    };
    return table;
}

// The sharpening's deconvolution; its FITS value is the sharpened result's HISTORY wording.
const std::vector<ChoiceWords<Deconvolution>>& deconvolution_words() {
    // The three words may differ: Automatic is stored as "auto" but written to FITS as
    // "automatic". Feeding the FITS text to from_stored finds nothing.
    static const std::vector<ChoiceWords<Deconvolution>> table = {
        {Deconvolution::Off, "deconv_off", QStringLiteral("off"), QStringLiteral("off"),
         QStringLiteral("off")},
        {Deconvolution::Automatic, "deconv_auto", QStringLiteral("auto"), QStringLiteral("auto"),
         QStringLiteral("automatic")},
    };
    return table;
}

}  // namespace nightcomb
