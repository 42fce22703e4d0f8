/*
 * Checks server base addresses and redirect targets, and cuts or hides the user information in
 * addresses. CheckAddress does all the parsing: it trims, refuses blanks, control characters, a
 * query unless allowed, schemes other than http and https, user information and a malformed port,
 * allows http only on a loopback host, and returns the base without trailing slashes along with
 * the lower-cased host. CheckServerBase, CheckRedirectTarget and IsLoopbackBase are thin calls on
 * it, the last two adding the wider IsLocalHost test.
 */
#include "app/core/ServerAddress.h"

#include "app/core/CoreText.h"
#include "foundation/KXHTTPHelper.h"
#include "foundation/KXStrings.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace reelwink {

namespace {

bool IsLoopbackHost(const std::string& host)
{
    if (host == "localhost" || host == "[::1]")
        return true;
    // 127.0.0.0/8 in dotted decimal.
    if (host.rfind("127.", 0) != 0)
        return false;
    int parts = 0;
    size_t pos = 0;
    while (pos <= host.size()) {
        size_t dot = host.find('.', pos);
        if (dot == std::string::npos)
            dot = host.size();
        const std::string part = host.substr(pos, dot - pos);
        if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), ::isdigit) ||
            std::stoi(part) > 255)
            return false;
        ++parts;
        pos = dot + 1;
    }
    return parts == 4;
}

// Also the forms that reach this computer without being its loopback name.
bool IsLocalHost(const std::string& host)
{
    if (IsLoopbackHost(host) || host == "0.0.0.0" || host == "[::]" || host.rfind("[::ffff:127.", 0) == 0)
        return true;
    const std::string suffix = ".localhost";
    // The name must have something before ".localhost", so ".localhost" alone does not count.
    return host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TServerBase Refuse(std::string reason, const char* reasonKey)
{
    TServerBase r;
    r.Kind = TServerBase::Refused;
    r.Reason = std::move(reason);
    r.ReasonKey = reasonKey;
    return r;
}

// The setting's check; a redirect target may carry a query. Host receives the host, lower case.
TServerBase CheckAddress(const std::string& Setting, bool AllowQuery, std::string* Host)
{
    std::string value = TrimText(Setting);
    if (value.empty())
        return {};

    // Bytes are read as unsigned, so space, the controls below it and DEL are refused, while UTF-8
    // bytes above 0x7F pass.
    for (unsigned char c : value)
        if (c <= ' ' || c == 0x7F)
            return Refuse("it holds blanks or control characters", "cSServerBlanks");
    if (!AllowQuery && value.find_first_of("?#") != std::string::npos)
        return Refuse("a base address has no query or fragment", "cSServerQuery");

    const std::string lower = LowerText(value);
    bool https = lower.rfind("https://", 0) == 0;
    bool http = lower.rfind("http://", 0) == 0;
    if (!https && !http)
        return Refuse("only https addresses are accepted", "cSServerHttpsOnly");
    const size_t start = https ? 8 : 7;
    size_t slash = value.find_first_of("/?#", start);
    const std::string authority = LowerText(value.substr(start, slash == std::string::npos ? std::string::npos
                                                                                        : slash - start));
    if (authority.empty())
        return Refuse("it names no host", "cSServerNoHost");
    if (authority.find('@') != std::string::npos)
        return Refuse("it carries a user name", "cSServerUserName");
    std::string host = authority, port;
    // A bracketed IPv6 host keeps its brackets and whatever follows ']' is the port: "[::1]:8080"
    // gives host "[::1]" and port ":8080"; other hosts split at their first colon.
    if (host.front() == '[') {
        size_t close = host.find(']');
        if (close == std::string::npos)
            return Refuse("it names no valid host", "cSServerNoHost");
        port = host.substr(close + 1);
        host = host.substr(0, close + 1);
    } else if (size_t colon = host.find(':'); colon != std::string::npos) {
        port = host.substr(colon);
        host = host.substr(0, colon);
    }
    // The port must be ':' followed by one to five digits.
    if (!port.empty() && (port[0] != ':' || port.size() < 2 || port.size() > 6 ||
                          !std::all_of(port.begin() + 1, port.end(), ::isdigit)))
        return Refuse("its port is not a number", "cSServerPort");
    if (host.empty() || host == "[]")
        return Refuse("it names no host", "cSServerNoHost");
    if (http && !IsLoopbackHost(host))
        return Refuse("only https addresses are accepted (http only on this computer)", "cSServerHttpsOnly");

    while (!value.empty() && value.back() == '/')
        value.pop_back();
    TServerBase r;
    r.Kind = TServerBase::Accepted;
    r.Base = value;
    if (Host)
        *Host = host;
    return r;
}

}  // namespace

TServerBase CheckServerBase(const std::string& Setting)
{
    return CheckAddress(Setting, false, nullptr);
}

std::string CheckRedirectTarget(const std::string& Target, bool StartedOnLoopback)
{
    std::string host;
    const TServerBase checked = CheckAddress(Target, true, &host);
    if (checked.Kind == TServerBase::Empty)
        return "it names no address";
    if (checked.Kind == TServerBase::Refused)
        return checked.Reason;
    // A request that did not start on this computer may not be redirected to it in any of the
    // forms IsLocalHost knows.
    if (!StartedOnLoopback && IsLocalHost(host))
        return "it leads to this computer";
    return {};
}

bool IsLoopbackBase(const std::string& Base)
{
    std::string host;
    return CheckAddress(Base, false, &host).Kind == TServerBase::Accepted && IsLocalHost(host);
}

std::string HideUserInformation(const std::string& Address)
{
    size_t start = 0, at = 0;
    // at is the '@', which substr(at) keeps, so only the span from start up to it is replaced.
    return FindURLUserInformation(Address, start, at) ? Address.substr(0, start) + "\u2026" + Address.substr(at)
                                                      : Address;
}

std::string RemoveUserInformation(const std::string& Address) { return URLForDebug(Address); }

std::string UserInformation(const std::string& Address)
{
    size_t start = 0, at = 0;
    return FindURLUserInformation(Address, start, at) ? Address.substr(start, at + 1 - start) : std::string();
}

std::string RemovePassword(const std::string& Address)
{
    size_t start = 0, at = 0;
    if (!FindURLUserInformation(Address, start, at)) return Address;
    const size_t colon = Address.find(':', start);
    // With no colon, find gives npos, which is not below at, so an address holding only a user
    // name comes back unchanged; "bob:pw@" becomes "bob@".
    return colon < at ? Address.substr(0, colon) + Address.substr(at) : Address;
}

std::string ServerRefusedText(const std::string& SettingName, const std::string& Value, const TServerBase& Refused)
{
    // The setting as the preferences caption it ("Update server:"), without the colon and the
    // spaces a language puts before it.
    std::string caption = GetLangStr(SettingName == "ReportServer" ? "cSReportServer" : "cSUpdateServer");
    // The passes repeat until none cuts anything, because the ends are tried in a fixed order:
    // "Server: " loses its space in the first pass and its colon only in the second.
    for (bool cut = true; cut;) {
        cut = false;
        for (std::string_view end : {":", " ", "\xef\xbc\x9a" /* full-width colon */, "\xc2\xa0" /* no-break space */,
                                     "\xe2\x80\xaf" /* narrow no-break space */})
            if (caption.size() >= end.size() && caption.compare(caption.size() - end.size(), end.size(), end) == 0) {
                caption.resize(caption.size() - end.size());
                cut = true;
            }
    }
    return LangFormat("cSServerSettingRefused",
                      {HideUserInformation(Value), caption, GetLangStr(Refused.ReasonKey)});
}

}  // namespace reelwink
