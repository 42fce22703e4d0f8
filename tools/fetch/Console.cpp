/*
 * Turns the core's updates and questions into terminal output. The view prints one line per item
 * when its status or whole progress changes, and keeps the last shown value per record address so
 * repeats stay quiet. The dialogs send error messages to standard error, and read a log-in from
 * the controlling terminal. While a password is read, the echo-off state is kept in file-level
 * variables, and a hook gives the echo back if a quit signal ends the process mid-read.
 */
#include "Console.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "app/core/QuitSignals.h"
#include "app/core/ServerAddress.h"
#include "foundation/KXHTTPHelper.h"
#include "foundation/StringUtils.h"

namespace reelwink {

std::string ShownAddress(const std::string& URL) { return PrintableText(RemoveUserInformation(URL)); }

std::string ShownText(const std::string& Text) { return PrintableText(TextWithoutUserInformation(Text)); }

void TConsoleView::Print(const TTreeViewRecord& Item, const std::string& What)
{
    std::cout << ShownAddress(Item.URL) << "\t" << ShownText(What) << "\n";
    // Flushed after each line, so a reader on a pipe sees each line as soon as it is printed, not
    // when the buffer fills.
    std::cout.flush();
}

void TConsoleView::UpdateGrid(int Row, TGridColumn Column)
{
    // Until SetCore is called there is nothing to show.
    if (FCore == nullptr) return;
    // A negative row stands for every row in the core.
    if (Row < 0) {
        for (int r = 0; r < FCore->RowCount(); ++r) Show(FCore->Item(r), Column);
        return;
    }
    // A row past the end is ignored.
    if (Row < FCore->RowCount()) Show(FCore->Item(Row), Column);
}

void TConsoleView::Show(const TQueueRecord& Item, TGridColumn Column)
{
    if (Column == gcProgress) {
        // Starting from -1 means the first report always prints, even 0%: -1 differs from 0 and
        // prints "0%", and a second 0 then prints nothing.
        int& shown = FShownProgress.try_emplace(&Item, -1).first->second;
        if (shown != Item.Progress) Print(Item, std::to_string(Item.Progress) + "%");
        shown = Item.Progress;
        return;
    }
    // Columns other than progress, status and all print nothing.
    if (Column != gcStatus && Column != gcAll) return;
    // A new entry starts empty, so an item whose first status is empty prints nothing.
    std::string& shown = FShownStatus[&Item];
    if (shown == Item.Status) return;
    shown = Item.Status;
    // Waiting is no news on a console; the jobs' own words are.
    if (!Item.Status.empty() && Item.Status != "Queued") Print(Item, Item.Status);
}

TMsgAnswer TConsoleDialogs::MessageDlg(const TMessage& Message)
{
    if (Message.Kind == TMsgKind::Error) std::cerr << "fetch: " << ShownText(Message.Text) << "\n";
    // After the error line, the answer is whatever the null dialogs give.
    return TNullDialogs::MessageDlg(Message);
}

namespace {

// The terminal whose echo is off while a password is typed, and its settings before: a quit
// signal can end the process in the middle, which then gives the echo back first.
int HiddenFd = -1;
termios HiddenWas {};

void GiveTheEchoBack() { tcsetattr(HiddenFd, TCSAFLUSH, &HiddenWas); }

}  // namespace

bool ReadTerminalLine(int Fd, bool Secret, std::string& Line)
{
    if (!isatty(Fd)) return false;
    termios old {};
    // Echo is turned off only when the terminal's settings can be read; otherwise a secret is read
    // with the echo as it is.
    const bool hide = Secret && tcgetattr(Fd, &old) == 0;
    if (hide) {
        termios quiet = old;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        // With ECHONL the Enter still echoes as a newline, so the next output starts on its own
        // line.
        quiet.c_lflag |= ECHONL;
        // Saved before the hook is set and before the echo goes off, so a quit signal from then on
        // restores the right settings.
        HiddenFd = Fd;
        HiddenWas = old;
        SetEndProcessHook(&GiveTheEchoBack);
        tcsetattr(Fd, TCSAFLUSH, &quiet);
    }
    Line.clear();
    bool ok = false;
    // One byte at a time, so nothing past the newline is taken from the terminal. Carriage returns
    // are dropped, and a bare Enter returns true with an empty line; end of input before any byte
    // returns false.
    for (char c; ::read(Fd, &c, 1) == 1;) {
        ok = true;
        if (c == '\n') break;
        if (c != '\r') Line += c;
    }
    if (hide) {
        // The hook is cleared first, so a quit signal after this point no longer touches the
        // terminal.
        SetEndProcessHook(nullptr);
        tcsetattr(Fd, TCSAFLUSH, &old);
    }
    return ok;
}

TLoginAnswer TConsoleDialogs::AskLogin(const std::string& ServiceName, bool WrongPassword)
{
    TLoginAnswer answer;
    // Opening /dev/tty reaches the user even when standard input and output are redirected; with
    // O_NOCTTY the tool does not take it as its controlling terminal.
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0) {
        answer.Refusal = ServiceName + " asks for a log-in, and no terminal is attached to type it";
        return answer;
    }
    auto say = [tty](const std::string& text) { (void)!::write(tty, text.data(), text.size()); };
    if (WrongPassword) say("Invalid username or password.\n");
    say("Log-in for " + PrintableText(ServiceName) + "\nUser name: ");
    std::string user, password;
    if (ReadTerminalLine(tty, false, user)) {
        say("Password: ");
        if (ReadTerminalLine(tty, true, password)) {
            answer.ReturnCode = 1000;
            answer.Username = user;
            answer.Password = password;
        }
    }
    ::close(tty);
    // For example, a user name followed by end of input at the password prompt leaves the code
    // unset and gives this refusal.
    if (answer.ReturnCode != 1000) answer.Refusal = "the log-in for " + ServiceName + " was not given";
    return answer;
}

}  // namespace reelwink
