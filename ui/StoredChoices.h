#pragma once
// The pages' choices as config.json keeps them: the stored members laid over a page's current
// choices at start, and the members written from the pages at close. Stored words are those of
// the words tables (StackWords.h); nothing here touches a widget.

#include "app/WindowSettings.h"
#include "ui/PageChoices.h"

namespace nightcomb {

// The current choices with every stored member that has a value put in.
CameraChoices restored(CameraChoices current, const StoredSettings& stored);
StackingChoices restored(StackingChoices current, const StoredSettings& stored);
ExportChoices restored(ExportChoices current, const StoredSettings& stored);
LiveChoices restored(LiveChoices current, const StoredSettings& stored);
SharpenSettings restored(SharpenSettings current, const StoredSettings& stored);

// Everything the file holds; an empty temporary folder is written as null.
WindowSettings window_settings(const QString& output_dir, const QString& custom_temp_dir,
                               const CameraChoices& camera, const StackingChoices& stacking,
                               const ExportChoices& results, const LiveChoices& live,
                               const SharpenSettings& sharpen = {});

}  // namespace nightcomb
