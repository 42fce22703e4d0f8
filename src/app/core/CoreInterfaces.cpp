#include "app/core/CoreInterfaces.h"

namespace reelwink {

const char* ControlName(TMainControl Control)
{
    static const char* const kNames[] = {
        "edtOutputFolder", "btnOutputFolder", "cbConvert", "lOutputFormat", "cbOutputFormat",
        "lWidthHeight", "cbWidthHeight", "lVideoFrameRate", "cbFrameRate", "lAudioQuality",
        "cbAudioQuality", "lVideoQuality", "cbVideoQuality", "lAudioEncoder", "cbAudioEncoder",
        "lVideoEncoder", "cbVideoEncoder", "lAudioSamplingRate", "cbAudioSamplingRate", "lChanels",
        "cbChanels", "miClear", "miLoadBatch", "miSaveBatch", "miDelete", "miRemove2", "miMoveUp",
        "miMoveUp2", "miMoveDown", "miMoveDown2", "miReset", "miReset2", "miDownloadAll",
        "miStopDownloading", "miPlayVideo", "miPlayVideo2", "miCopyURLToClipboard",
        "miOpenURLinBrowser", "IdRemove", "IdDownload", "IdAbort"};
    static_assert(sizeof(kNames) / sizeof(kNames[0]) == static_cast<size_t>(TMainControl::Count_));
    const auto index = static_cast<size_t>(Control);
    return index < static_cast<size_t>(TMainControl::Count_) ? kNames[index] : "";
}

}  // namespace reelwink
