#pragma once
// The product information: who makes the product and what it is called. It lies in
// Conf/reg.enc of the resources folder, an envelope around an XML document whose root element
// (of any name) carries the fields as attributes.

#include <string>

namespace reelwink {

struct TOEMInfo {
    std::string OEMname;           // root attribute "Name"
    std::string CompanyName;       // "Company"
    std::string ShortCompanyName;  // "ShortCompanyName"
    std::string ProductName;       // "Product"
    std::string HomepageLink;      // "HomepageLink"
    std::string SupportLink;       // "SupportLink"
    std::string PrivacyLink;       // "PrivacyLink"
};

// Reads FileName. A file that cannot be opened, or an envelope that cannot be decrypted,
// raises the reader's exception. Content that is not well-formed XML gives empty fields; a
// missing attribute gives an empty field. Attribute names match with exact case.
TOEMInfo GetOEMInfo(const std::string& FileName);

}  // namespace reelwink
