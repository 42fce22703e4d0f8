#include "app/core/ServerAddress.h"

#include "app/core/CoreText.h"

#include <algorithm>
#include <cctype>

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

TServerBase Refuse(std::string reason)
{
    TServerBase r;
    r.Kind = TServerBase::Refused;
    r.Reason = std::move(reason);
    return r;
}

}  // namespace

TServerBase CheckServerBase(const std::string& Setting)
{
    std::string value = TrimText(Setting);
    if (value.empty())
        return {};

    for (unsigned char c : value)
        if (c <= ' ' || c == 0x7F)
            return Refuse("it holds blanks or control characters");
    if (value.find_first_of("?#") != std::string::npos)
        return Refuse("a base address has no query or fragment");

    const std::string lower = LowerText(value);
    bool https = lower.rfind("https://", 0) == 0;
    bool http = lower.rfind("http://", 0) == 0;
    if (!https && !http)
        return Refuse("only https addresses are accepted");
    const size_t start = https ? 8 : 7;
    size_t slash = value.find('/', start);
    const std::string authority = LowerText(value.substr(start, slash == std::string::npos ? std::string::npos
                                                                                        : slash - start));
    if (authority.empty())
        return Refuse("it names no host");
    if (authority.find('@') != std::string::npos)
        return Refuse("it carries a user name");
    std::string host = authority, port;
    if (host.front() == '[') {
        size_t close = host.find(']');
        if (close == std::string::npos)
            return Refuse("it names no valid host");
        port = host.substr(close + 1);
        host = host.substr(0, close + 1);
    } else if (size_t colon = host.find(':'); colon != std::string::npos) {
        port = host.substr(colon);
        host = host.substr(0, colon);
    }
    if (!port.empty() && (port[0] != ':' || port.size() < 2 || port.size() > 6 ||
                          !std::all_of(port.begin() + 1, port.end(), ::isdigit)))
        return Refuse("its port is not a number");
    if (host.empty() || host == "[]")
        return Refuse("it names no host");
    if (http && !IsLoopbackHost(host))
        return Refuse("only https addresses are accepted (http only on this computer)");

    while (!value.empty() && value.back() == '/')
        value.pop_back();
    TServerBase r;
    r.Kind = TServerBase::Accepted;
    r.Base = value;
    return r;
}

std::string ServerRefusedText(const std::string& SettingName, const std::string& Value,
                              const std::string& Reason)
{
    return LangFormat("cSServerSettingRefused", {Value, SettingName, Reason});
}

}  // namespace reelwink
