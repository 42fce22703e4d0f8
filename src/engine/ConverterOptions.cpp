/*
 * Loads the converter presets: LoadFromFile decrypts the file into memory, and LoadFromStream
 * parses it as XML into a list of formats, each holding its settings, each setting holding its
 * choices. Every level owns the level below through unique_ptr, so the raw pointers that the
 * getters return and that FCurrentValue keeps stay valid until the next load clears the lists.
 * Labels pass through GetLangStrIf, while option values and extensions are kept as written. Faults
 * in reading or in the XML are raised as EConverterOptionsError.
 */
#include "engine/ConverterOptions.h"

#include <charconv>

#include <pugixml.hpp>

#include "foundation/Debug.h"
#include "foundation/FileUtils.h"
#include "foundation/KXStrings.h"
#include "foundation/StringUtils.h"
#include "foundation/XMLUtils.h"
#include "foundation/enc/Encryption.h"
#include "platform/rtl/Streams.h"

namespace reelwink {

namespace {

// ---- Reading -----------------------------------------------------------------------------

bool IsTrue(const std::string& S) { return LowerCaseASCII(S) == "true"; }

// Accepts an optional leading '+', which std::from_chars itself rejects. "+5" gives 5 and "-1"
// gives -1. "", "+", "5 " and values beyond the int32 range throw, because the parse must use
// every character.
std::int32_t ReadWholeNumber(const std::string& Text, const char* What)
{
    std::int32_t value = 0;
    const char* first = Text.data();
    const char* last = Text.data() + Text.size();
    if (first != last && *first == '+')
        ++first;
    const auto res = std::from_chars(first, last, value);
    if (Text.empty() || res.ec != std::errc() || res.ptr != last)
        throw EConverterOptionsError("'" + Text + "' is not a valid integer value for " + What);
    return value;
}

// Missing attributes default to a drop-down with Min and Max of -1 in the general category. When
// several items are marked default, the last one wins because AddValue overwrites FDefaultID. A
// later "custom" child replaces an earlier one. Text and comment nodes are skipped.
std::unique_ptr<TVideoSettingsParam> ReadSetting(pugi::xml_node Node)
{
    auto param = std::make_unique<TVideoSettingsParam>();
    param->SetName(GetLangStrIf(SelectNodeAttributeAsString(Node, "Name", "")));
    param->SetParamType(StrToVideoSettingsParamType(SelectNodeAttributeAsString(Node, "Type", "DropDown")));
    param->SetMin(ReadWholeNumber(SelectNodeAttributeAsString(Node, "Min", "-1"), "Min"));
    param->SetMax(ReadWholeNumber(SelectNodeAttributeAsString(Node, "Max", "-1"), "Max"));
    param->SetCategory(GetLangStrIf(SelectNodeAttributeAsString(Node, "category", "%cSCategoryGeneral%")));
    for (pugi::xml_node child : Node.children()) {
        if (child.type() != pugi::node_element)
            continue;
        if (SameXMLName(child.name(), "item"))
            param->AddValue(GetLangStrIf(SelectNodeAttributeAsString(child, "name", "")),
                            GetLangStrIf(SelectNodeAttributeAsString(child, "value", "")),
                            IsTrue(SelectNodeAttributeAsString(child, "default", "false")));
        else if (SameXMLName(child.name(), "custom"))
            param->SetCustomPattern(SelectNodeAttributeAsString(child, "value", ""));
    }
    return param;
}

}  // namespace

// The match ignores case, and any other text, including an empty one, gives ttDropDown.
TVideoSettingsParamType StrToVideoSettingsParamType(const std::string& S)
{
    const std::string s = LowerCaseASCII(S);
    if (s == "checkbox")
        return ttCheckBox;
    if (s == "edit")
        return ttEdit;
    return ttDropDown;
}

// ---- TVideoSettingsParam -----------------------------------------------------------------

TStringWithValue* TVideoSettingsParam::GetValue(std::int32_t Index) const
{
    // Any index outside the list, negative ones included, gives nullptr. GetEffectiveValue relies
    // on this when FDefaultID names no item.
    if (Index < 0 || Index >= GetCount())
        return nullptr;
    return FParamValuesList[static_cast<std::size_t>(Index)].get();
}

std::int32_t TVideoSettingsParam::GetCount() const
{
    return static_cast<std::int32_t>(FParamValuesList.size());
}

TStringWithValue* TVideoSettingsParam::AddValue(const std::string& DisplayName, const std::string& Value,
                                                bool IsDefault)
{
    // The choice is kept behind a unique_ptr, so the returned pointer survives later growth of the
    // vector.
    FParamValuesList.push_back(std::make_unique<TStringWithValue>(DisplayName, Value));
    if (IsDefault)
        FDefaultID = GetCount() - 1;
    return FParamValuesList.back().get();
}

// Matches on DisplayName, not on the option value, and the first of several equal names wins.
TStringWithValue* TVideoSettingsParam::FindValue(const std::string& Value) const
{
    for (const auto& choice : FParamValuesList)
        if (choice->DisplayName() == Value)
            return choice.get();
    return nullptr;
}

// An unknown name leaves the current choice as it was and returns nullptr.
TStringWithValue* TVideoSettingsParam::SetValue(const std::string& Value)
{
    DebugStr("TVideoSettingsParam.SetValue() \"" + FName + "\" \"" + Value + "\"");
    TStringWithValue* found = FindValue(Value);
    if (found != nullptr)
        FCurrentValue = found;
    return found;
}

// A choice set by SetValue wins; otherwise the item marked default is used.
TStringWithValue* TVideoSettingsParam::GetEffectiveValue() const
{
    return FCurrentValue != nullptr ? FCurrentValue : GetValue(FDefaultID);
}

// ---- TVideoFormat ------------------------------------------------------------------------

TVideoSettingsParam* TVideoFormat::GetValue(std::int32_t Index) const
{
    if (Index < 0 || Index >= GetCount())
        return nullptr;
    return FList[static_cast<std::size_t>(Index)].get();
}

std::int32_t TVideoFormat::GetCount() const
{
    return static_cast<std::int32_t>(FList.size());
}

std::string TVideoFormat::GetDisplayName() const
{
    // For example, Name "MP4" with Extension ".mp4" gives "MP4 (*.mp4)".
    return FName + " (*" + FExtension + ")";
}

TVideoSettingsParam* TVideoFormat::GetVideoSettingsParam(const std::string& Name, const std::string& Category) const
{
    // Both the name and the category must match, because equal names can occur in different
    // categories.
    for (const auto& param : FList)
        if (param->Name() == Name && param->Category() == Category)
            return param.get();
    return nullptr;
}

TVideoSettingsParam* TVideoFormat::FindItem(const std::string& Value) const
{
    // Unlike GetVideoSettingsParam, this ignores the category and returns the first setting with
    // that name.
    for (const auto& param : FList)
        if (param->Name() == Value)
            return param.get();
    return nullptr;
}

void TVideoFormat::AddParam(std::unique_ptr<TVideoSettingsParam> Param)
{
    // A null setting is dropped rather than stored.
    if (Param)
        FList.push_back(std::move(Param));
}

// ---- TVideoSettings ----------------------------------------------------------------------

TVideoFormat* TVideoSettings::GetFormat(std::int32_t Index) const
{
    if (Index < 0 || Index >= GetCount())
        return nullptr;
    return FList[static_cast<std::size_t>(Index)].get();
}

TVideoFormat* TVideoSettings::GetDefaultVideoFormat() const
{
    for (const auto& format : FList)
        if (format->IsDefault())
            return format.get();
    return nullptr;
}

TVideoFormat* TVideoSettings::GetCurrentVideoFormat()
{
    for (const auto& format : FList)
        if (format->Name() == FCurrentFormat)
            return format.get();
    // An unknown or empty current name falls back to the default format and remembers its name.
    // With no default format, the result is nullptr and FCurrentFormat is left as it was.
    TVideoFormat* format = GetDefaultVideoFormat();
    if (format != nullptr)
        FCurrentFormat = format->Name();
    return format;
}

void TVideoSettings::LoadFromFile(const std::string& FileName)
{
    TMemoryStream plain;
    try {
        TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
        DecryptEx(file, plain, true);
    } catch (const std::exception& e) {
        // Only opening and decrypting are wrapped here. Errors from the XML are raised by
        // LoadFromStream with their own message.
        throw EConverterOptionsError("Cannot read the converter presets " + FileName + ": " + e.what());
    }
    LoadFromStream(plain);
}

void TVideoSettings::LoadFromStream(TStream& Stream)
{
    // The lists are cleared before parsing, so a throw leaves them empty or holding only the
    // formats read so far.
    FList.clear();
    FCategoriesList.clear();
    FFormats.clear();

    TMemoryStream text;
    // The whole stream is copied into one buffer for pugixml, which detects the text encoding
    // itself.
    text.LoadFromStream(Stream);
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_buffer(text.Memory(), static_cast<std::size_t>(text.Size()), pugi::parse_default, pugi::encoding_auto);
    if (!parsed)
        throw EConverterOptionsError(std::string("The converter presets are not well-formed XML: ") +
                                     parsed.description());
    const pugi::xml_node root = doc.document_element();

    for (pugi::xml_node category : SelectNode(root, "VideoSettingsCategories").children())
        if (category.type() == pugi::node_element && SameXMLName(category.name(), "category"))
            FCategoriesList.push_back(GetLangStrIf(SelectNodeAttributeAsString(category, "Name", "")));

    for (pugi::xml_node node : SelectNode(root, "VideoFormats").children()) {
        if (node.type() != pugi::node_element || !SameXMLName(node.name(), "videoformat"))
            continue;
        const std::string name = GetLangStrIf(SelectNodeAttributeAsString(node, "Name", ""));
        // FFormats receives each name in the same order as the formats pushed to FList below.
        FFormats.push_back(name);
        auto format = std::make_unique<TVideoFormat>();
        format->SetName(name);
        format->SetExtension(SelectNodeAttributeAsString(node, "Extension", ""));
        format->SetIsDefault(IsTrue(SelectNodeAttributeAsString(node, "default", "False")));
        pugi::xml_node params;
        // Only the first VideoSettingsParams child is read. Without one, params stays a null node
        // whose child range is empty, so the format has no settings.
        for (pugi::xml_node child : node.children())
            if (child.type() == pugi::node_element && SameXMLName(child.name(), "VideoSettingsParams")) {
                params = child;
                break;
            }
        for (pugi::xml_node child : params.children())
            if (child.type() == pugi::node_element && SameXMLName(child.name(), "videosettingsparam"))
                format->AddParam(ReadSetting(child));
        FList.push_back(std::move(format));
    }
}

std::string GetConverterXMLFilePath()
{
    return GetConfPath() + "Converter.zip.enc";
}

std::unique_ptr<TVideoSettings> GetVideoSettings()
{
    auto settings = std::make_unique<TVideoSettings>();
    // Throws when the file cannot be read or parsed. The caller owns the result.
    settings->LoadFromFile(GetConverterXMLFilePath());
    return settings;
}

}  // namespace reelwink
