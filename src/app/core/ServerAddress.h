#pragma once
// The base addresses of the update server and the report endpoint ("UpdateServer",
// "ReportServer" settings): checked once, before anything is sent, and refused unless they are
// safe to talk to. The updater and the report model call it on the main thread.
//
// Accepted: "https://host[:port][/path]" for any host, and "http://" only for a loopback host
// (127.x.x.x, "localhost", "[::1]"), which the tests use. Refused: any other scheme, an
// address with user information ("user@host"), a query or fragment, blanks or control
// characters inside. A refused value is never used, not even in part.
//
//   TServerBase b = CheckServerBase(setting);
//   if (b.Kind == TServerBase::Accepted) url = b.Base + "/reelwink/Services.ver";
//   client.setRedirectCheck([loop = IsLoopbackBase(b.Base)](const std::string& target) {
//       return CheckRedirectTarget(target, loop);
//   });

#include <string>

namespace reelwink {

struct TServerBase
{
    enum TKind { Empty, Accepted, Refused };
    TKind Kind = Empty;
    std::string Base;    // Accepted: the address without trailing "/"
    std::string Reason;  // Refused: why, in English, for a log line
    std::string ReasonKey;  // Refused: why, as the language key of the user's text
};

// Setting is trimmed of blanks first; an empty text is Empty (not configured).
TServerBase CheckServerBase(const std::string& Setting);

// Whether a request to one of these servers may follow a redirect to Target (an absolute
// address): it must pass the setting's own check (a query is allowed here), and a target on
// this computer is followed only by a request that started on this computer. Returns the
// reason for refusing it, or an empty text; the reason never repeats the address.
std::string CheckRedirectTarget(const std::string& Target, bool StartedOnLoopback);

// Whether the accepted base address names a host on this computer.
bool IsLoopbackBase(const std::string& Base);

// The address with the user information of its authority ("user:password@") shown as "…",
// for any text the user sees or a log line: "https://bob:pw@host/x" -> "https://…@host/x".
std::string HideUserInformation(const std::string& Address);

// The address without the user information of its authority: "https://bob:pw@host/x" ->
// "https://host/x". A text that quotes addresses: TextWithoutUserInformation
// (foundation/KXHTTPHelper.h).
std::string RemoveUserInformation(const std::string& Address);

// The user information of the address with its '@' ("bob:pw@"), or an empty text.
std::string UserInformation(const std::string& Address);

// The address without the password of its user information, the user name kept:
// "https://bob:pw@host/x" -> "https://bob@host/x".
std::string RemovePassword(const std::string& Address);

// The user's text about a refused setting ("UpdateServer", "ReportServer"): "cSServerSettingRefused"
// filled with the value (its user information hidden), the setting as the preferences caption it,
// and the reason, all in the user's language.
std::string ServerRefusedText(const std::string& SettingName, const std::string& Value, const TServerBase& Refused);

}  // namespace reelwink
