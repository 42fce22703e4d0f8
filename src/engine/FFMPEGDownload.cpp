/*
 * Adapts an ffmpeg-based video downloader to the TDownloader interface. Setting the URL rewrites
 * it into a form ffmpeg accepts and picks the output extension, and setting the filename sets the
 * output file and its folder. The inner downloader reports a position and a maximum, which become
 * a percent-only progress event. A download runs Encode with the parameters AddSameQualityParams
 * added in the constructor, and a failure raises detHostUnrachable with the inner error text. A
 * text download runs the same encode and then reads the output file back as lines.
 */
#include "engine/FFMPEGDownload.h"

#include <algorithm>

#include "foundation/FileUtils.h"
#include "foundation/StringUtils.h"
#include "platform/rtl/Streams.h"

namespace reelwink {

namespace {

// S with the first occurrence of From (folded case) replaced by To.
std::string ReplaceFirstNoCase(const std::string& S, const std::string& From, const std::string& To)
{
    // ASCII lowercasing keeps the length, so a position found in the lowered copy is valid in S,
    // and the splice skips From.size() bytes.
    const std::size_t p = LowerCaseASCII(S).find(LowerCaseASCII(From));
    if (p == std::string::npos)
        return S;
    return S.substr(0, p) + To + S.substr(p + From.size());
}

std::string FolderOf(const std::string& Path)
{
    const std::size_t slash = Path.rfind('/');
    return slash == std::string::npos ? std::string("./") : Path.substr(0, slash + 1);
}

TDownloadedLines SplitLines(const std::string& Text)
{
    TDownloadedLines lines;
    std::size_t start = 0;
    while (start < Text.size()) {
        std::size_t end = Text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = Text.size();
        lines.push_back(Text.substr(start, end - start));
        // Unlike the public SplitLines, this one skips no byte order mark. "a\r\nb" gives "a" and
        // "b", with the CR LF counted as one break.
        if (end + 1 < Text.size() && Text[end] == '\r' && Text[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
    return lines;
}

}  // namespace

std::string CorrectURL(const std::string& URL, TURLProtocol Protocol)
{
    std::string result = URL;
    if (Protocol == upMMS && StrStartsWith(URL, {"mms://", "mmsu://"})) {
        result = ReplaceFirstNoCase(result, "mms://", "mmsh://");
        result = ReplaceFirstNoCase(result, "mmsu://", "mmsh://");
    } else if (Protocol == upFILE && StrStartsWith(URL, {"file://"})) {
        if (StrStartsWith(URL, {"file:///"})) {
            // An absolute path stays absolute: ffmpeg does not run in the root folder.
            std::size_t p = 7;
            while (p < URL.size() && URL[p] == '/')
                ++p;
            result = "file:/" + URL.substr(p);
        } else {
            result = ReplaceFirstNoCase(result, "file://", "file:");
        }
    }
    return result;
}

std::string GetExtension(const std::string& URL, TURLProtocol Protocol)
{
    std::string result;
    switch (Protocol) {
    case upMMS:
        result = ".wmv";
        break;
    case upRTSP:
        result = ".rm";
        break;
    case upRTMP:
        result = ".flv";
        break;
    default:
        break;
    }
    if (URL.size() >= 4 && URL[URL.size() - 4] == '.')
        result = URL.substr(URL.size() - 4);
    return result;
}

// ---- TFFMPEGVideoDownloader --------------------------------------------------------------

void TFFMPEGVideoDownloader::AddSameQualityParams()
{
    AddParam(&FAudioCopy);
    AddParam(&FVideoCopy);
}

void TFFMPEGVideoDownloader::SetOutputFolder(const std::string&)
{
    // The argument is not read. The folder comes from FOutputFile, so the output file name must be
    // set first, as SetFilename does.
    FOutputFolder = FolderOf(FOutputFile);
}

std::string TFFMPEGVideoDownloader::GetOutputTempFile()
{
    const std::size_t slash = FOutputFile.rfind('/');
    const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
    // The temporary file is hidden beside the target: "/v/clip" with extension ".flv" gives
    // "/v/.clip.part.flv".
    return FOutputFile.substr(0, name) + "." + FOutputFile.substr(name) + ".part" + Extension();
}

bool TFFMPEGVideoDownloader::PlaceOutput(const std::string& Temp)
{
    if (!MoveFile(Temp, FOutputFile))
        return false;
    // The final path is recorded only after the move succeeds.
    FOutputFilepath = FOutputFile;
    return true;
}

// ---- TFFMPEGDownload ---------------------------------------------------------------------

TFFMPEGDownload::TFFMPEGDownload() : FDownloader(std::make_unique<TFFMPEGVideoDownloader>())
{
    FDownloader->OnProgress = [this](void*, std::int64_t Position, std::int64_t Max) {
        // A report with Max 0 is dropped rather than divided by. Position 1 of Max 3 gives 33.3,
        // which rounds to 33, and the result is clamped to 0..100.
        if (!FOnProgress || Max == 0)
            return;
        const std::int64_t percent =
            std::clamp<std::int64_t>(RoundHalfEven(static_cast<double>(Position) / static_cast<double>(Max) * 100.0), 0, 100);
        FOnProgress(this, "", 0, 0, 0, 0, static_cast<std::uint8_t>(percent), 0, nullptr);
    };
    FDownloader->OnDone = [this](void*) {
        if (FOnDone)
            FOnDone(this, "", 0, nullptr);
    };
    FDownloader->AddSameQualityParams();
}

TFFMPEGDownload::~TFFMPEGDownload() = default;

std::string TFFMPEGDownload::GetURL() const
{
    return FDownloader->SourceFile();
}

void TFFMPEGDownload::SetURL(const std::string& Value)
{
    const TURLProtocol protocol = GetURLProtocol(Value);
    FDownloader->SetSourceFile(CorrectURL(Value, protocol));
    FDownloader->SetExtension(GetExtension(Value, protocol));
}

std::string TFFMPEGDownload::GetFilename() const
{
    return FDownloader->GetOutputFileName();
}

void TFFMPEGDownload::SetFilename(const std::string& Value)
{
    FDownloader->SetOutputFileName(Value);
    // This must follow SetOutputFileName, because the folder is derived from the file name just
    // stored.
    FDownloader->SetOutputFolder(Value);
}

bool TFFMPEGDownload::GetIsBusy() const
{
    return FDownloader->Working();
}

bool TFFMPEGDownload::Download()
{
    const bool ok = FDownloader->Encode();
    if (!ok)
        RaiseError(detHostUnrachable, 0, FDownloader->ErrorText());
    return ok;
}

void TFFMPEGDownload::AbortDownload()
{
    FDownloader->Terminate();
}

void TFFMPEGDownload::Pause()
{
    FDownloader->Suspend();
}

void TFFMPEGDownload::Resume()
{
    FDownloader->Resume();
}

bool TFFMPEGDownload::DownloadBinary(bool)
{
    return Download();
}

bool TFFMPEGDownload::DownloadAsTStrings(TDownloadedLines& aStrings, int)
{
    // The list is emptied first, so a failed download leaves it empty, as the interface requires.
    aStrings.clear();
    if (!Download())
        return false;
    TMemoryStream content;
    content.LoadFromFile(FDownloader->GetOutputFileName());
    aStrings = SplitLines(content.DataString());
    return true;
}

}  // namespace reelwink
