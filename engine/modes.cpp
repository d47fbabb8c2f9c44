/*
 * Keeps the one table of merge mode rows and finds a row by its number, its console switch letter
 * or its enum value, scanning the rows in order and returning nullptr when none matches. Two
 * helpers turn a failed lookup into a default instead: an unknown number becomes Mix, and an
 * unknown mode gets the add rule's per-pixel merge.
 */
#include "engine/modes.h"

#include <cctype>

#include "engine/combine.h"

namespace {

// The one place a mode's number, switch and label are written.
constexpr MergeModeRow kModes[] = {
    {CombineMode::Stack, 0, '\0', "Stack", "Stac&k (Add all images)", AccumulatorKind::Totals, &addRule,
     mergeFrames, finaliseTotals, DivisorRule::None},
    {CombineMode::Average, 1, 'a', "Average", "&Average (Average all images)", AccumulatorKind::Totals, &addRule,
     mergeFrames, finaliseTotals, DivisorRule::MergedCount},
    {CombineMode::Mix, 2, 'd', "Mix", "Stack/Average &Mix->Divisor: ", AccumulatorKind::Totals, &addRule,
     mergeFrames, finaliseTotals, DivisorRule::UsersDivisor},
    {CombineMode::Brighten, 3, 'b', "Brighten", "&Brighten (Use brightest pixel)", AccumulatorKind::Held,
     &brightestRule, mergeHeld, finaliseHeld, DivisorRule::None},
};

}  // namespace

std::span<const MergeModeRow> mergeModes() { return kModes; }

const MergeModeRow* findMergeMode(int number) {
    for (const MergeModeRow& row : kModes) {
        if (row.number == number) return &row;
    }
    return nullptr;
}

const MergeModeRow* findMergeModeBySwitch(char letter) {
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    // Stack's row stores '\0' to mean it has no switch, so a null letter is turned away here;
    // otherwise it would find Stack.
    if (lower == '\0') return nullptr;
    for (const MergeModeRow& row : kModes) {
        if (row.consoleSwitch == lower) return &row;
    }
    return nullptr;
}

const MergeModeRow* findMergeMode(CombineMode mode) {
    for (const MergeModeRow& row : kModes) {
        if (row.mode == mode) return &row;
    }
    return nullptr;
}

CombineMode combineModeFromNumber(int number) {
    const MergeModeRow* row = findMergeMode(number);
    // A number with no row, such as 7, falls back to Mix rather than failing.
    return row != nullptr ? row->mode : CombineMode::Mix;
}

CombineFunc combineFuncFor(CombineMode mode) {
    const MergeModeRow* row = findMergeMode(mode);
    // A mode with no row falls back to the channel-wise sum.
    return row != nullptr ? row->rule->combine : combineAdd;
}
