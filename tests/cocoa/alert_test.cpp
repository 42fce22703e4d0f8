// The alert and the message box without a display: the style table, the button sets and their
// results, the path a message box takes, and what the end of a sheet does in which order.
#include "cocoa/CocoaAlert.h"
#include "support/FakeCocoa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace reelwink;
using reelwink::testing::FakeCocoa;
using Strings = std::vector<std::string>;

namespace {

// Compares whole log entries, so a message that only contains the entry as a substring does not
// count.
bool Contains(const Strings& log, const std::string& entry)
{
    return std::find(log.begin(), log.end(), entry) != log.end();
}

// The table is not one-to-one: information, confirmation and custom all write style 1, so style 1
// reads back as information, and any style outside 0 to 2 (3, 1000) reads back as custom.
TEST(AlertStyleTest, KindsWriteAndReadTheTableStyles)
{
    struct Write {
        TMsgDlgType kind;
        NSUInteger style;
    } writes[] = {{mtWarning, 0}, {mtError, 2}, {mtInformation, 1}, {mtConfirmation, 1}, {mtCustom, 1}};
    for (const Write& w : writes)
        EXPECT_EQ(AlertStyleOf(w.kind), w.style) << w.kind;

    struct Read {
        NSUInteger style;
        TMsgDlgType kind;
    } reads[] = {{0, mtWarning}, {1, mtInformation}, {2, mtError}, {3, mtCustom}, {1000, mtCustom}};
    for (const Read& r : reads)
        EXPECT_EQ(MsgDlgTypeOfStyle(r.style), r.kind) << r.style;
}

TEST(AlertStyleTest, TheAlertSendsAndReadsItsStyle)
{
    // The fake records every message sent to each object, and can script the answers an object
    // gives.
    FakeCocoa fake;
    TCocoaAlert alert;
    alert.SetAlertType(mtError);
    EXPECT_TRUE(Contains(fake.Messages(alert.GetObjectID()), "setAlertStyle: 2"));
    EXPECT_EQ(alert.AlertType(), mtError);
    alert.SetAlertType(mtConfirmation);
    // Confirmation writes style 1, and style 1 reads as information, so the kind that was set is
    // not kept.
    EXPECT_EQ(alert.AlertType(), mtInformation);  // confirmation reads back as information
    // Scripting an answer of 7 shows that AlertType asks the instance each time: 7 is outside the
    // table, so it reads as custom.
    fake.Answer(alert.GetObjectID(), "alertStyle", static_cast<unsigned long long>(7));
    EXPECT_EQ(alert.AlertType(), mtCustom);
}

TEST(DlgButtonsTest, EveryKindHasItsCaptionAndResult)
{
    struct Kind {
        TDlgButton kind;
        int bit;
        const char* caption;
        int result;
    } kinds[] = {{dbYes, 0, "Yes", 6},        {dbNo, 1, "No", 7},
                 {dbOK, 2, "OK", 1},          {dbCancel, 3, "Cancel", 2},
                 {dbAbort, 4, "Abort", 3},    {dbRetry, 5, "Retry", 4},
                 {dbIgnore, 6, "Ignore", 5},  {dbAll, 7, "All", 12},
                 {dbNoToAll, 8, "No to all", 13}, {dbYesToAll, 9, "Yes to all", 14},
                 {dbHelp, 10, "Help", 9}};
    // Each kind is a single bit at its position, for example dbHelp at bit 10 gives Bits() of
    // 1024.
    for (const Kind& k : kinds) {
        EXPECT_EQ(TDlgButtons({k.kind}).Bits(), 1u << k.bit);
        EXPECT_STREQ(DlgButtonCaption(k.kind), k.caption);
        EXPECT_EQ(DlgButtonResult(k.kind), k.result) << k.caption;
    }
}

TEST(DlgButtonsTest, SetsShowTheirButtonsInBitOrderAndFillThreeSlots)
{
    struct Case {
        TDlgButtons buttons;
        Strings captions;
        int slots[3];
    } cases[] = {
        {{dbYes, dbNo}, {"Yes", "No"}, {6, 7, 0}},
        {{dbCancel, dbOK}, {"OK", "Cancel"}, {1, 2, 0}},
        {{dbHelp, dbYes, dbNoToAll, dbNo}, {"Yes", "No", "No to all", "Help"}, {6, 7, 13}},
        {{}, {}, {0, 0, 0}},
        // Bits 11 to 15 name no kind: they show no button and take no slot.
        {TDlgButtons::FromBits(0xF801), {"Yes"}, {6, 0, 0}},
        {TDlgButtons::FromBits(0x0804), {"OK"}, {1, 0, 0}},
    };
    // Captions follow bit order, not the order given: {dbCancel, dbOK} shows OK first because OK
    // is bit 2 and Cancel bit 3. Only the first three buttons get a slot, so Help, the fourth set
    // bit in the third case, has a caption but no slot. Unused slots stay 0. 0xF801 is bit 0 (Yes)
    // plus bits 11 to 15, and 0x0804 is bit 2 (OK) plus bit 11.
    for (const Case& c : cases) {
        TDlgButtonLayout layout = LayoutDlgButtons(c.buttons);
        EXPECT_EQ(layout.Captions, c.captions);
        EXPECT_EQ(std::vector<int>(layout.Slots, layout.Slots + 3), std::vector<int>(c.slots, c.slots + 3));
    }
}

// An alert that answers a scripted code instead of showing anything, and records the path taken.
class TScriptedAlert : public TCocoaAlert {
public:
    // FCode is what either display path reports, standing in for the button code the user would
    // press.
    explicit TScriptedAlert(int code) : FCode(code) {}
    int ShowModal() override
    {
        Record("modal");
        // ReturnCode is stored as a real end would store it, so ShowMessageDlg can read it after
        // either path.
        FReturnCode = FCode;
        return FCode;
    }
    void BeginSheetModal(id Window) override
    {
        // Nil windows are expected to take the "modal" path, so recording "sheet on nil" would
        // make the path check fail.
        Record(Window ? "sheet" : "sheet on nil");
        FReturnCode = FCode;  // a sheet that has already ended: WaitForSheetModal returns at once
    }
    Strings Path;
    std::string ShownTitle, ShownText;
    TMsgDlgType ShownKind = mtCustom;

private:
    // Snapshots title, text and kind at the moment of showing, which proves the alert was
    // configured before it was shown.
    void Record(const std::string& how)
    {
        Path.push_back(how);
        ShownTitle = Title();
        ShownText = MessageText();
        ShownKind = AlertType();
    }
    int FCode;
};

TEST(MessageDlgTest, ThePressedButtonGivesTheResultOfItsSlot)
{
    FakeCocoa fake;
    id window = fake.NewObject("NSWindow", "Main");
    struct Case {
        const char* name;
        TDlgButtons buttons;
        bool onWindow;
        int code;
        int result;
    } cases[] = {
        {"Yes/No, No pressed", {dbYes, dbNo}, true, 1001, 7},
        {"Yes/No, Yes pressed", {dbYes, dbNo}, true, 1000, 6},
        {"OK/Cancel, Cancel pressed", {dbOK, dbCancel}, true, 1001, 2},
        {"three buttons, third pressed", {dbAbort, dbRetry, dbIgnore}, true, 1002, 5},
        {"four buttons, fourth pressed", {dbYes, dbNo, dbAll, dbHelp}, true, 1003, 0},
        {"empty set, the default button", {}, true, 1000, 0},
        {"sheet ended by something else", {dbYes, dbNo}, true, -1, 0},
        {"nil window, modal Yes", {dbYes, dbNo}, false, 1000, 6},
        {"nil window, modal OK", {dbOK}, false, 1000, 1},
        {"nil window, closed without a button", {dbOK}, false, -1, 0},
    };
    // Codes 1000 to 1002 pick slots 0 to 2. 1003 is a fourth button with no slot and gives 0, -1
    // (no button) gives 0, and the empty set gives 0 because its slot 0 holds 0.
    for (const Case& c : cases) {
        TScriptedAlert alert(c.code);
        // The body text comes before the heading in the arguments; the checks below confirm which
        // one becomes Title and which MessageText.
        int result = ShowMessageDlg(alert, c.onWindow ? window : nullptr, "Body text", "Heading", mtWarning, c.buttons);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(alert.Path, Strings{c.onWindow ? "sheet" : "modal"}) << c.name;
        EXPECT_EQ(alert.ShownTitle, "Heading");
        EXPECT_EQ(alert.ShownText, "Body text");
        EXPECT_EQ(alert.ShownKind, mtWarning);
    }
}

TEST(AlertTest, ReturnCodeIsMinusOneUntilTheAlertEnds)
{
    FakeCocoa fake;
    TCocoaAlert alert;
    // -1 is the value before any end has stored a code.
    EXPECT_EQ(alert.ReturnCode(), -1);
    // The alert's window exists before the alert is shown.
    EXPECT_NE(alert.Window(), nullptr);
    alert.SetTitle("Log in");
    alert.SetMessageText("The site asks for a password.");
    EXPECT_EQ(alert.Title(), "Log in");
    EXPECT_EQ(alert.MessageText(), "The site asks for a password.");
    // The heading is NSAlert's message text, the body its informative text.
    EXPECT_TRUE(Contains(fake.Messages(alert.GetObjectID()), "setMessageText: \"Log in\""));
    EXPECT_TRUE(Contains(fake.Messages(alert.GetObjectID()), "setInformativeText: \"The site asks for a password.\""));
}

TEST(AlertTest, TheEndOfASheetStoresTheCodeOrdersTheWindowOutThenCallsOnAlertEnd)
{
    FakeCocoa fake;
    id context = fake.NewObject("NSWindow", "Parent");
    TCocoaAlert alert;
    int seenCode = 0, seenReturnCode = 0, calls = 0;
    bool orderedOutBefore = false;
    TOCLocal* seenSender = nullptr;
    // The handler records what it sees while it runs, so the checks below prove the order of the
    // steps and not only their final effects.
    alert.SetOnAlertEnd([&](TOCLocal* sender, int code) {
        ++calls;
        seenSender = sender;
        seenCode = code;
        seenReturnCode = alert.ReturnCode();
        // orderOut: carries the context window as its argument.
        orderedOutBefore = Contains(fake.Messages(alert.Window()), "orderOut: Parent");
    });
    // Calls the sheet-end method directly with the alert's own instance as the sheet, and the
    // parent window as the context.
    alert.alertDidEnd(alert.GetObjectID(), 1001, context);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seenSender, &alert);
    EXPECT_EQ(seenCode, 1001);
    EXPECT_EQ(seenReturnCode, 1001);
    EXPECT_TRUE(orderedOutBefore);
    EXPECT_EQ(alert.ReturnCode(), 1001);

    TCocoaAlert silent;  // without a handler the end only stores and hides
    // A nil context with no handler still stores the code.
    silent.alertDidEnd(silent.GetObjectID(), 1000, nullptr);
    EXPECT_EQ(silent.ReturnCode(), 1000);
}

TEST(AlertTest, AnImageBecomesTheIconOnlyWhenItsFileExists)
{
    FakeCocoa fake;
    TCocoaAlert alert;
    // mkdtemp replaces the X characters in place with a unique name and creates the directory.
    char dir[] = "/tmp/rw-alert-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string missing = std::string(dir) + "/missing.png";
    alert.SetImage(missing);
    Strings log = fake.Messages(alert.GetObjectID());
    // rfind with position 0 is a prefix test, so any setIcon: message would count.
    EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const std::string& m) { return m.rfind("setIcon:", 0) == 0; }));

    std::string present = std::string(dir) + "/icon.png";
    // Any content will do here, because only the file's existence is at stake.
    std::ofstream(present) << "image";
    alert.SetImage(present);
    EXPECT_TRUE(Contains(fake.Messages(alert.GetObjectID()), "setIcon: NSImage#1"));
    // The file goes first because rmdir only removes an empty directory.
    std::remove(present.c_str());
    rmdir(dir);
}

}  // namespace
