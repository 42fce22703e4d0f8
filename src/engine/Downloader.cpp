#include "engine/Downloader.h"

#include "engine/FFMPEGDownload.h"
#include "engine/HTTPDownloader.h"

namespace reelwink {

std::unique_ptr<TDownloader> GetDownloaderInstanceForProtocol(TURLProtocol Protocol)
{
    switch (Protocol) {
    case upHTTP:
    case upHTTPS: return std::make_unique<THTTPDownloader>();
    case upFILE:
    case upMMS:
    case upRTSP:
    case upRTMP:
    case upTCP:
    case upUDP: return std::make_unique<TFFMPEGDownload>();
    case upUnknown:
    case upPipe: break;
    }
    return nullptr;
}

std::unique_ptr<TDownloader> GetDownloaderInstanceForURL(const std::string& URL)
{
    return GetDownloaderInstanceForProtocol(GetURLProtocol(URL));
}

}  // namespace reelwink
