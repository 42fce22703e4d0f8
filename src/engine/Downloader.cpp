/*
 * Picks the downloader implementation from a URL's protocol, and splits downloaded text into lines
 * the way a string list takes them.
 */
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
    // Unknown protocols and pipes have no downloader, so the caller gets nullptr.
    case upUnknown:
    case upPipe: break;
    }
    return nullptr;
}

std::unique_ptr<TDownloader> GetDownloaderInstanceForURL(const std::string& URL)
{
    return GetDownloaderInstanceForProtocol(GetURLProtocol(URL));
}

TDownloadedLines SplitLines(std::string_view text)
{
    TDownloadedLines lines;
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(pos));
            break;
        }
        lines.emplace_back(text.substr(pos, end - pos));
        // A CR directly followed by LF counts as one break, so "a\r\nb\n" gives "a" and "b". The
        // loop ends at the last byte, so the trailing LF adds no empty line.
        pos = end + 1;
        if (text[end] == '\r' && pos < text.size() && text[pos] == '\n')
            ++pos;
    }
    return lines;
}

}  // namespace reelwink
