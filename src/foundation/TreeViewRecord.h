// One item of the download list and the array form in which items travel between the list
// file and the main window's collection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace reelwink {

// What the first answer of a file download said about the file, kept with the item so that a
// resume can ask for the same file and recognise a changed one.
struct TFirstAnswer {
  std::string Validator;    // for If-Range: a strong ETag, or a Last-Modified date that is strong
  int64_t TotalSize = 0;    // the file's whole size; 0 when not known
  std::string ContentType;  // names the type of the file when a later answer does not
  // The answer's ETag and Last-Modified as sent, also those too weak for If-Range: a later
  // answer that shows another one is another version of the file.
  std::string ETag;
  std::string LastModified;
};

// The first answer as an item keeps it: out of line, since most items of a long list have none
// and a list holds one record per item. Reads give an empty answer where none is kept.
class TKeptFirstAnswer {
 public:
  TKeptFirstAnswer() = default;
  TKeptFirstAnswer(const TKeptFirstAnswer& Other) { *this = Other.Get(); }
  TKeptFirstAnswer(TKeptFirstAnswer&&) noexcept = default;
  TKeptFirstAnswer& operator=(const TKeptFirstAnswer& Other) {
    if (this != &Other) *this = Other.Get();
    return *this;
  }
  TKeptFirstAnswer& operator=(TKeptFirstAnswer&&) noexcept = default;
  TKeptFirstAnswer& operator=(const TFirstAnswer& Answer) {
    if (Answer.Validator.empty() && Answer.TotalSize == 0 && Answer.ContentType.empty() && Answer.ETag.empty() &&
        Answer.LastModified.empty())
      FAnswer.reset();
    else if (FAnswer)
      *FAnswer = Answer;
    else
      FAnswer = std::make_unique<TFirstAnswer>(Answer);
    return *this;
  }

  const TFirstAnswer& Get() const {
    static const TFirstAnswer kNone;
    return FAnswer ? *FAnswer : kNone;
  }
  operator const TFirstAnswer&() const { return Get(); }
  const TFirstAnswer* operator->() const { return &Get(); }
  // The answer to change in place; kept from now on.
  TFirstAnswer& Edit() {
    if (!FAnswer) FAnswer = std::make_unique<TFirstAnswer>();
    return *FAnswer;
  }

 private:
  std::unique_ptr<TFirstAnswer> FAnswer;
};

// A list of 100,000 items holds one of these per item: the texts first, the numbers and flags
// packed after them. The running jobs of an item are the main window's (TQueueRecord), so the
// record itself carries no reference to them.
struct TTreeViewRecord {
  std::string URL;           // the address the user added
  std::string Name;          // display name; the video title once known
  std::string Status;        // status word in English ("Queued", "OK", ...) or empty
  std::string TempFilename;  // temporary download file, kept so a later run can resume
  std::string Filename;      // finished output file
  std::string Error;         // last error text
  std::string Format;        // chosen output format
  std::string Folder;        // output folder
  TKeptFirstAnswer FirstAnswer;  // of the download in TempFilename
  int64_t FileSize = 0;      // bytes of the download as last reported
  int32_t Progress = 0;      // percent done of the current job, 0 to 100
  bool IsDownloaded = false;
  bool IsConverted = false;
  bool Aborted = false;
  bool Paused = false;
};

// Items are shared so that a job can keep its item alive after the list has let it go.
using TTreeViewArray = std::vector<std::shared_ptr<TTreeViewRecord>>;

}  // namespace reelwink
