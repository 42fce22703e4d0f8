#include "foundation/OEM.h"

#include <pugixml.hpp>

#include "foundation/enc/Encryption.h"
#include "platform/rtl/Streams.h"

namespace reelwink {

TOEMInfo GetOEMInfo(const std::string& FileName) {
    TOEMInfo info;
    // Opening and decrypting raise to the caller: the file is part of the installation.
    TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
    TMemoryStream plain;
    DecryptEx(file, plain, true);

    // Content that is no XML leaves every name empty.
    pugi::xml_document doc;
    if (!doc.load_buffer(plain.Memory(), static_cast<size_t>(plain.Size()))) return info;
    pugi::xml_node root = doc.document_element();
    info.OEMname = root.attribute("Name").value();
    info.HomepageLink = root.attribute("HomepageLink").value();
    info.SupportLink = root.attribute("SupportLink").value();
    info.CompanyName = root.attribute("Company").value();
    info.ShortCompanyName = root.attribute("ShortCompanyName").value();
    info.ProductName = root.attribute("Product").value();
    info.PrivacyLink = root.attribute("PrivacyLink").value();
    return info;
}

}  // namespace reelwink
