/*
 * Sends a broken-site report as a form post to the server named by the ReportServer setting. Open
 * checks the setting and stores the endpoint, and enables sending only when the setting is
 * accepted. Send needs that stored endpoint and checks the e-mail address. It locks the sheet's
 * buttons during the blocking post and unlocks them only on failure. BuildReportBody and
 * FormEncode make the posted body.
 */
#include "app/core/BrokenSiteReport.h"

#include "app/core/ServerAddress.h"
#include "engine/HTTPDownloader.h"
#include "foundation/Debug.h"
#include "foundation/KXStrings.h"

namespace reelwink {

namespace {

TMessage Message(const char* Key, TMsgKind Kind)
{
    TMessage m;
    m.Key = Key;
    m.Text = GetLangStr(Key);
    m.Kind = Kind;
    m.Title = GetLangStr(Kind == TMsgKind::Error ? "cSDlgTypeError" : "cSDlgTypeInformation");
    m.Buttons = TMsgButtons::OK;
    return m;
}

}  // namespace

std::string FormEncode(const std::string& Value)
{
    // Letters, digits and the characters - . _ ~ pass through, and every other byte becomes %XX in
    // upper-case hex, a space included: "a b@" gives "a%20b%40", and a UTF-8 "é" gives "%C3%A9".
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(Value.size() * 3);
    for (unsigned char c : Value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string ReportedAddress(const std::string& URL) { return RemoveUserInformation(URL); }

std::string BuildReportBody(const TBrokenSiteReportFields& F)
{
    const std::string address = ReportedAddress(F.URL);
    // Fields are sent in this fixed order, each as name=value&, and the constant pair closes the
    // body so it has no trailing &. With every value empty, the address included, the body is
    // "URL=&INFO=&EMAIL=&ERROR=&Format=&Settings=&Folder=&VER=&Windows=Linux".
    const std::pair<const char*, const std::string*> fields[] = {
        {"URL", &address},     {"INFO", &F.Info},         {"EMAIL", &F.Email},
        {"ERROR", &F.Error},   {"Format", &F.Format},     {"Settings", &F.Settings},
        {"Folder", &F.Folder}, {"VER", &F.Version},
    };
    std::string body;
    for (const auto& [name, value] : fields) {
        body += name;
        body += '=';
        body += FormEncode(*value);
        body += '&';
    }
    body += "Windows=Linux";
    return body;
}

bool ValidateEmail(const std::string& Email)
{
    // Only an @ after at least one character is required: "a@" passes, while "@b" and "" fail.
    const size_t at = Email.find('@');
    return at != std::string::npos && at >= 1;
}

TBrokenSiteReport::TBrokenSiteReport(IBrokenSiteReportView& View, ISettingsStore& Settings)
    : FView(View), FSettings(Settings)
{
}

void TBrokenSiteReport::Open()
{
    const std::string setting = FSettings.GetString("ReportServer", "");
    const TServerBase server = CheckServerBase(setting);
    // The endpoint is cleared first, so after a refused or empty setting Send returns false.
    FEndpoint.clear();
    if (server.Kind == TServerBase::Accepted) {
        FEndpoint = server.Base + kReportPath;
        FView.SetSendEnabled(true);
        FView.SetStatus("");
        return;
    }
    FView.SetSendEnabled(false);
    FView.SetStatus(server.Kind == TServerBase::Empty ? GetLangStr("cSReportsNotConfigured")
                                                      : ServerRefusedText("ReportServer", setting, server));
}

bool TBrokenSiteReport::Send(const TBrokenSiteReportFields& Fields)
{
    // Without an accepted Open, Send returns false and shows no message.
    if (FEndpoint.empty())
        return false;
    if (!ValidateEmail(Fields.Email)) {
        FView.ShowMessage(Message("cSInvalidEmail", TMsgKind::Error));
        return false;
    }
    FView.SetSendEnabled(false);
    FView.SetCancelEnabled(false);
    FView.SetStatus(GetLangStr("cSSendingFeedback"));
    // The locked buttons and the sending status are shown before the blocking post starts.
    FView.ShowNow();

    bool sent = false;
    try {
        THTTPDownloader downloader;
        downloader.SetURL(FEndpoint);
        downloader.Client().setTotalTimeoutMs(TimeoutMs);
        // The report goes only where the setting itself could point, also after a redirect.
        downloader.Client().setRedirectCheck([loopback = IsLoopbackBase(FEndpoint)](const std::string& Target) {
            return CheckRedirectTarget(Target, loopback);
        });
        downloader.SetPostQuery(BuildReportBody(Fields));
        TDownloadedLines answer;
        // Only the return value decides success; the answer's lines are not read.
        sent = downloader.DownloadAsTStrings(answer, -1);
    } catch (const std::exception& e) {
        // Any std::exception from the post is logged and treated as a failed send.
        DebugStr(std::string("TReportBrokenForm.btnSendClick: ") + e.what());
        sent = false;
    }
    if (sent) {
        FView.ShowMessage(Message("cSFeedbackSendOK", TMsgKind::Information));
        FView.Close();
        return true;
    }
    FView.ShowMessage(Message("cSFeedbackSendFailed", TMsgKind::Error));
    FView.SetStatus("");
    FView.SetSendEnabled(true);
    FView.SetCancelEnabled(true);
    return false;
}

}  // namespace reelwink
