// Addresses and HTML: protocol of an address, completing typed or dropped addresses,
// splitting an address into its parts, local-file addresses, and plain text out of HTML.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace reelwink {

enum TURLProtocol
{
    upUnknown,
    upHTTP,
    upHTTPS,
    upFILE,
    upMMS,
    upRTSP,
    upRTMP,
    upPipe,
    upTCP,
    upUDP,
};

// The protocol whose prefix begins URL (folded case): "http://", "https://", "file://",
// "mms[u|h|t]://", "rtsp://", "rtmp[e|s|t|te]://", "pipe:", "tcp://", "udp://".
TURLProtocol GetURLProtocol(std::string_view URL);

// A protocol named in a site description: "http", "https", "file", "mms", "rtsp" or "rtmp"
// (folded case); anything else is upUnknown.
TURLProtocol StringToURLProtocol(std::string_view S);

// "file:///" + Path unless Path already is a file address; every "\" becomes "/".
std::string CorrectFileURL(std::string_view Path);

// Completes an address the user typed, pasted or dropped: file addresses as CorrectFileURL,
// anything without a known protocol gets "http://", the rest stays as it is.
std::string CorrectURL(std::string_view URL);

// The file name of a local-file address without its extension (every occurrence of the
// extension text is removed: "clip.mp4.mp4" -> "clip").
std::string GetFilenameURLWithoutExtension(std::string_view URL);

// Plain text out of an HTML fragment: tags removed, then the named entities of Latin-1
// decoded ("&shy;" gives "*"); numeric references stay as they are.
std::string TextFromHTML(std::string_view HTML);

// The text before / after the first Delimiter, or Value when it does not occur.
std::string SeparateLeft(std::string_view Value, std::string_view Delimiter);
std::string SeparateRight(std::string_view Value, std::string_view Delimiter);

// Splits URL into protocol, user, password, host, port, path and parameters (defaults
// "http", port 80, 443 for https, 21 for ftp; an empty host is "localhost"). Nothing is
// decoded or checked. Returns "/" + everything after the host.
std::string ParseURL(std::string_view URL, std::string& Prot, std::string& User,
                     std::string& Pass, std::string& Host, std::string& Port, std::string& Path,
                     std::string& Para);

// Splits Params at "&" into List, one piece a line, empty pieces kept, nothing decoded.
bool ParseURLParams(std::string_view Params, std::vector<std::string>& List);

// Where the user information of URL's authority lies: from Start (just after "://", else 0)
// up to its last '@', at At. False when the authority has none. The authority ends at '/',
// '?' or '#'.
bool FindURLUserInformation(std::string_view URL, std::size_t& Start, std::size_t& At);

// URL for debug lines and logs: the user name and password before the host are left out.
std::string URLForDebug(std::string_view URL);

// Text with every address inside it shown without its user information, for error texts and
// debug lines that quote addresses: "tcp://bob:pw@host:1/x: refused" -> "tcp://host:1/x:
// refused". An address is found by its "://"; its authority ends at '/', '?', '#' or white
// space, and what stands before the authority's last '@' is left out.
std::string TextWithoutUserInformation(std::string_view Text);

}  // namespace reelwink
