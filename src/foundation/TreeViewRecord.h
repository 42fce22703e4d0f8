// One item of the download list and the array form in which items travel between the list
// file and the main window's collection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace reelwink {

class TReelwinkDownloader;
class TReelwinkConverter;

struct TTreeViewRecord {
  std::string URL;           // the address the user added
  std::string Name;          // display name; the video title once known
  int32_t Progress = 0;      // percent done of the current job, 0 to 100
  std::string Status;        // status word in English ("Queued", "OK", ...) or empty
  std::string TempFilename;  // temporary download file, kept so a later run can resume
  std::string Filename;      // finished output file
  bool IsDownloaded = false;
  bool IsConverted = false;
  std::string Error;         // last error text
  std::string Format;        // chosen output format
  std::string Folder;        // output folder
  int64_t FileSize = 0;      // bytes of the download as last reported
  TReelwinkDownloader* DownloaderThread = nullptr;  // running download job (not owned)
  TReelwinkConverter* ConverterThread = nullptr;    // running conversion job (not owned)
  bool Aborted = false;
  bool Paused = false;
};

// Items are shared so that a job can keep its item alive after the list has let it go.
using TTreeViewArray = std::vector<std::shared_ptr<TTreeViewRecord>>;

}  // namespace reelwink
