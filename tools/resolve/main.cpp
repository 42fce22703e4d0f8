// resolve: runs one page address through a site catalogue and prints what the resolver found.
//
//   resolve --catalogue FILE [--user NAME --password WORD] [--virtual] URL
//
// FILE is an envelope or plain XML. Output, one item a line:
//   site: NAME / video: ADDRESS / title: TITLE / param NAME: VALUE (store order)
// With --virtual: "entry: ADDRESS<TAB>TITLE" per video of the first page, then "next: yes|no".
// On failure: "error: " and the resolver's last error text; the exit status is then 1.
// Addresses are printed without their user information, and no printed text carries a control
// character (each shows as U+FFFD).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "app/core/ServerAddress.h"
#include "engine/Services.h"
#include "engine/ServicesDeserializer.h"
#include "foundation/KXHTTPHelper.h"
#include "foundation/KXStrings.h"
#include "foundation/StringUtils.h"

using namespace reelwink;

namespace {

int Usage()
{
    std::cerr << "usage: resolve --catalogue FILE [--user NAME --password WORD] [--virtual] URL\n";
    return 2;
}

std::string ExecutableFolder()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string p(path, static_cast<std::size_t>(n));
    return p.substr(0, p.rfind('/'));
}

// An address as printed: without its user information, and printable.
std::string Shown(const std::string& Address) { return PrintableText(RemoveUserInformation(Address)); }

// A found value as printed: printable, and without the user information of the given address,
// which a site may have copied from it (its host part, say).
std::string ShownValue(std::string Value, const std::string& UserInfo)
{
    if (!UserInfo.empty())
        for (std::size_t at; (at = Value.find(UserInfo)) != std::string::npos;) Value.erase(at, UserInfo.size());
    return PrintableText(Value);
}

// An error as printed: the addresses it quotes without their user information, besides.
std::string ShownError(const std::string& Text, const std::string& UserInfo)
{
    return ShownValue(TextWithoutUserInformation(Text), UserInfo);
}

std::shared_ptr<const TRWWebsites> LoadCatalogue(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + file);
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    std::size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    if (start < text.size() && text[start] == '<') return LoadRWWebsitesFromXML(text);
    return LoadRWWebsitesFromFile(file);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string catalogue, user, password, url;
    bool haveUser = false, haveVirtual = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--catalogue" && i + 1 < argc)
            catalogue = argv[++i];
        else if (a == "--user" && i + 1 < argc) {
            user = argv[++i];
            haveUser = true;
        } else if (a == "--password" && i + 1 < argc)
            password = argv[++i];
        else if (a == "--virtual")
            haveVirtual = true;
        else if (a.starts_with("--") || !url.empty())
            return Usage();
        else
            url = a;
    }
    if (catalogue.empty() || url.empty()) return Usage();

    XMLLanguage().LoadLanguageFromFile(ExecutableFolder() + "/Resources/Lang/English.xml");
    std::string lastError;
    try {
        std::shared_ptr<const TRWWebsites> sites = LoadCatalogue(catalogue);
        if (!sites) throw std::runtime_error("the catalogue has no root element");
        SetRWWebsites(sites);
    } catch (const std::exception& e) {
        std::cout << "error: " << ShownError(e.what(), UserInformation(url)) << "\n";
        return 1;
    }

    TServiceXMLParser resolver;
    resolver.SetOnError([&](void*, const std::string& text) { lastError = text; });
    resolver.SetOnDownloaderError(
        [&](void*, TDownloaderErrorType, int, const std::string& text) { lastError = text; });
    // The given credentials answer the first log-in request; a refused log-in cannot be
    // answered differently, so a further request is cancelled instead of looping.
    resolver.SetOnServiceAutorize([&](void*, const std::string&, bool wrong, std::string& name,
                                      std::string& word, bool& proceed) {
        proceed = haveUser && !wrong;
        if (proceed) {
            name = user;
            word = password;
        }
    });
    resolver.SetURL(url);
    if (!resolver.Check() || !resolver.GetVideoURL()) {
        std::cout << "error: " << ShownError(lastError, UserInformation(url)) << "\n";
        return 1;
    }
    if (haveVirtual) {
        const bool next = resolver.ParseResultsOfVirtual([](const std::string& address, const std::string& title) {
            std::cout << "entry: " << Shown(address) << "\t" << PrintableText(title) << "\n";
        });
        std::cout << "next: " << (next ? "yes" : "no") << "\n";
        return 0;
    }
    std::cout << "site: " << PrintableText(resolver.Website()->DisplayName()) << "\n";
    std::cout << "video: " << Shown(resolver.VideoURL()) << "\n";
    std::cout << "title: " << PrintableText(resolver.GetTitle()) << "\n";
    for (const TParsedParam& p : resolver.Params())
        std::cout << "param " << PrintableText(p.ParamName) << ": " << ShownValue(p.ParamValue, UserInformation(url))
                  << "\n";
    return 0;
}
