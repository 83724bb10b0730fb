#pragma once
// Every choice of a stacking job with the words it travels as: the language key of its display
// text (the window translates it), the word stored in config.json, the command-line word and the
// value of its FITS card. One table per choice; nothing else spells these words.

#include "stacking/settings/SharpenSettings.h"
#include "stacking/settings/StackSettings.h"

#include <QString>
#include <optional>
#include <vector>

namespace nightcomb {

template <typename E>
struct ChoiceWords {
    E value;
    const char* display_key;  // key of the language files
    QString stored;           // config.json
    QString command;          // nightcomb-stack
    QString fits;             // FITS header card (made ASCII when written)
};

// In the order the window lists them.
const std::vector<ChoiceWords<StackMethod>>& method_words();
const std::vector<ChoiceWords<AlignMode>>& align_words();
const std::vector<ChoiceWords<RotationTarget>>& target_words();
const std::vector<ChoiceWords<Hemisphere>>& hemisphere_words();
const std::vector<ChoiceWords<LocalAlign>>& local_words();
const std::vector<ChoiceWords<RgbAlign>>& rgb_align_words();
const std::vector<ChoiceWords<Deconvolution>>& deconvolution_words();
const std::vector<ChoiceWords<ResultNaming>>& naming_words();

// The row of a value. Every enum value has one row.
template <typename E>
const ChoiceWords<E>& words_of(const std::vector<ChoiceWords<E>>& table, E value) {
    for (const ChoiceWords<E>& row : table) {
        if (row.value == value) {
            return row;
        }
    }
    return table.front();
}

inline const ChoiceWords<StackMethod>& words_of(StackMethod v) {
    return words_of(method_words(), v);
}
inline const ChoiceWords<AlignMode>& words_of(AlignMode v) {
    return words_of(align_words(), v);
}
inline const ChoiceWords<RotationTarget>& words_of(RotationTarget v) {
    return words_of(target_words(), v);
}
inline const ChoiceWords<Hemisphere>& words_of(Hemisphere v) {
    return words_of(hemisphere_words(), v);
}
inline const ChoiceWords<LocalAlign>& words_of(LocalAlign v) {
    return words_of(local_words(), v);
}
inline const ChoiceWords<RgbAlign>& words_of(RgbAlign v) {
    return words_of(rgb_align_words(), v);
}
inline const ChoiceWords<ResultNaming>& words_of(ResultNaming v) {
    return words_of(naming_words(), v);
}
inline const ChoiceWords<Deconvolution>& words_of(Deconvolution v) {
    return words_of(deconvolution_words(), v);
}

// The value whose stored or command-line word is exactly this text; none for any other text.
template <typename E>
std::optional<E> from_stored(const std::vector<ChoiceWords<E>>& table, const QString& word) {
    for (const ChoiceWords<E>& row : table) {
        if (row.stored == word) {
            return row.value;
        }
    }
    return std::nullopt;
}
template <typename E>
std::optional<E> from_command(const std::vector<ChoiceWords<E>>& table, const QString& word) {
    for (const ChoiceWords<E>& row : table) {
        if (row.command == word) {
            return row.value;
        }
    }
    return std::nullopt;
}

}  // namespace nightcomb
