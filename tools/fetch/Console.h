// The console front end of fetch: the main window's core shown on a terminal.
//
// TConsoleView prints one line per status change and per progress report of an item
// ("ADDRESS<TAB>STATUS", "ADDRESS<TAB>N%"), in printable text (PrintableText).
// TConsoleDialogs answers the core's questions without a window: messages that report errors
// go to standard error, others are left out (the result lines say it all); a log-in is read
// from the terminal with the password's echo off, and without a terminal the item fails with
// a clear error.
//
// Main thread only.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "app/core/MainFormCore.h"
#include "app/core/NullServices.h"

namespace reelwink {

class TConsoleView : public TNullMainView
{
public:
    void SetCore(const TReelwinkMainFormCore* Core) { FCore = Core; }
    void UpdateGrid(int Row, TGridColumn Column) override;

    // Prints one line for an item.
    static void Print(const TTreeViewRecord& Item, const std::string& What);

private:
    void Show(const TQueueRecord& Item, TGridColumn Column);

    const TReelwinkMainFormCore* FCore = nullptr;
    std::map<const TQueueRecord*, std::string> FShownStatus;
    std::map<const TQueueRecord*, int> FShownProgress;
};

// An item's address as the tool prints it: without its user information (a name and a
// password typed into the address stay off the screen and out of logs) and printable.
std::string ShownAddress(const std::string& URL);

// Any other text as the tool prints it: the addresses it quotes without their user
// information, and printable.
std::string ShownText(const std::string& Text);

class TConsoleDialogs : public TNullDialogs
{
public:
    TMsgAnswer MessageDlg(const TMessage& Message) override;
    TLoginAnswer AskLogin(const std::string& ServiceName, bool WrongPassword) override;
};

// Reads a line from the terminal Fd, with the echo off when Secret (restored afterwards).
// False at the end of input or when Fd is no terminal.
bool ReadTerminalLine(int Fd, bool Secret, std::string& Line);

}  // namespace reelwink
