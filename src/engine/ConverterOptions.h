// The converter presets: the output formats the user can convert to, each with its file
// extension and its settings; each setting offers named choices whose values are pieces of
// the ffmpeg command line ("-c:v libx264").
//
// The presets ship as Conf/Converter.zip.enc in the resources: an envelope whose compressed
// payload is the XML described at TVideoSettings::LoadFromStream. They are loaded once on the
// main thread; afterwards only CurrentValue and CurrentFormat change (on the main thread),
// and conversion jobs read the Value of the choice objects they were handed, which live as
// long as the presets.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/KXTypes.h"
#include "platform/rtl/Exception.h"

namespace reelwink {

class TStream;

// A presets file that cannot be read, decrypted, inflated or parsed, or a bad number in it.
class EConverterOptionsError : public Exception {
public:
    using Exception::Exception;
};

// How a setting is offered to the user.
enum TVideoSettingsParamType { ttDropDown, ttCheckBox, ttEdit };

// "dropdown", "checkbox" and "edit" in any case; any other text gives ttDropDown.
TVideoSettingsParamType StrToVideoSettingsParamType(const std::string& S);

// One converter setting with its choices (owned, in file order).
class TVideoSettingsParam {
public:
    TVideoSettingsParam() = default;
    virtual ~TVideoSettingsParam() = default;
    TVideoSettingsParam(const TVideoSettingsParam&) = delete;
    TVideoSettingsParam& operator=(const TVideoSettingsParam&) = delete;

    // The choice at Index; nullptr when Index is out of range.
    virtual TStringWithValue* GetValue(std::int32_t Index) const;
    virtual std::int32_t GetCount() const;
    // Appends a choice; a default choice becomes DefaultID (the last one marked wins).
    virtual TStringWithValue* AddValue(const std::string& DisplayName, const std::string& Value,
                                       bool IsDefault);

    // The first choice whose DisplayName equals Value exactly; nullptr when none.
    TStringWithValue* FindValue(const std::string& Value) const;
    // Makes the choice of that display name current; an unknown name changes nothing.
    // Returns the choice found or nullptr.
    TStringWithValue* SetValue(const std::string& Value);
    void ResetCurrentValue() { FCurrentValue = nullptr; }

    // What the setting contributes to a conversion: CurrentValue, else the choice at
    // DefaultID; nullptr for a setting without choices.
    TStringWithValue* GetEffectiveValue() const;

    std::int32_t Count() const { return GetCount(); }
    const std::string& Name() const { return FName; }
    void SetName(std::string Value) { FName = std::move(Value); }
    const std::string& Category() const { return FCategory; }
    void SetCategory(std::string Value) { FCategory = std::move(Value); }
    TVideoSettingsParamType ParamType() const { return FType; }
    void SetParamType(TVideoSettingsParamType Value) { FType = Value; }
    std::int32_t DefaultID() const { return FDefaultID; }
    std::int32_t Min() const { return FMin; }
    void SetMin(std::int32_t Value) { FMin = Value; }
    std::int32_t Max() const { return FMax; }
    void SetMax(std::int32_t Value) { FMax = Value; }
    TStringWithValue* CurrentValue() const { return FCurrentValue; }
    const std::string& CustomPattern() const { return FCustom; }
    void SetCustomPattern(std::string Value) { FCustom = std::move(Value); }

private:
    std::vector<std::unique_ptr<TStringWithValue>> FParamValuesList;
    std::string FName;
    std::int32_t FDefaultID = 0;
    TVideoSettingsParamType FType = ttDropDown;
    std::string FCategory;
    std::int32_t FMin = -1;
    std::int32_t FMax = -1;
    TStringWithValue* FCurrentValue = nullptr;
    std::string FCustom;
};

// One output format with its settings (owned, in file order).
class TVideoFormat {
public:
    TVideoFormat() = default;
    virtual ~TVideoFormat() = default;
    TVideoFormat(const TVideoFormat&) = delete;
    TVideoFormat& operator=(const TVideoFormat&) = delete;

    // The setting at Index; nullptr when Index is out of range.
    virtual TVideoSettingsParam* GetValue(std::int32_t Index) const;
    virtual std::int32_t GetCount() const;
    // "MP4 (*.mp4)": what the format box shows and what a list item stores as its format.
    virtual std::string GetDisplayName() const;

    // The first setting with exactly this name and category; nullptr when none.
    TVideoSettingsParam* GetVideoSettingsParam(const std::string& Name, const std::string& Category) const;
    // The first setting with exactly this name; nullptr when none.
    TVideoSettingsParam* FindItem(const std::string& Value) const;
    // Appends a setting; the format owns it.
    void AddParam(std::unique_ptr<TVideoSettingsParam> Param);

    std::int32_t Count() const { return GetCount(); }
    const std::string& Name() const { return FName; }
    void SetName(std::string Value) { FName = std::move(Value); }
    const std::string& Extension() const { return FExtension; }
    void SetExtension(std::string Value) { FExtension = std::move(Value); }
    bool IsDefault() const { return FDefault; }
    void SetIsDefault(bool Value) { FDefault = Value; }
    std::string DisplayName() const { return GetDisplayName(); }

private:
    std::vector<std::unique_ptr<TVideoSettingsParam>> FList;
    bool FDefault = false;
    std::string FExtension;
    std::string FName;
};

// The whole presets.
class TVideoSettings {
public:
    TVideoSettings() = default;
    virtual ~TVideoSettings() = default;
    TVideoSettings(const TVideoSettings&) = delete;
    TVideoSettings& operator=(const TVideoSettings&) = delete;

    // Decrypts and inflates the envelope file, then LoadFromStream. Raises
    // EConverterOptionsError (naming the file) when it cannot be opened or decrypted.
    virtual void LoadFromFile(const std::string& FileName);
    // Replaces the whole content with the presets XML of Stream, read from its start:
    //   <any-root>
    //     <VideoSettingsCategories> <category Name=".."/>... </VideoSettingsCategories>
    //     <VideoFormats>
    //       <videoformat Name=".." Extension=".mp4" default="true">
    //         <VideoSettingsParams>
    //           <videosettingsparam Name=".." Type="DropDown" Min=".." Max=".." category="..">
    //             <item name=".." value="-c:v libx264" default="true"/>  <custom value=".."/>
    // Element and attribute names match in any case; names, categories, display names and
    // values go through the language's %key% replacement once, here. Raises
    // EConverterOptionsError for XML that is not well formed and for a Min or Max that is
    // not a whole number (loading stops there).
    virtual void LoadFromStream(TStream& Stream);
    virtual TVideoFormat* GetCurrentVideoFormat();
    virtual TVideoFormat* GetDefaultVideoFormat() const;

    std::int32_t GetCount() const { return static_cast<std::int32_t>(FList.size()); }
    std::int32_t FormatsCount() const { return GetCount(); }
    // The format at Index; nullptr when Index is out of range.
    TVideoFormat* GetFormat(std::int32_t Index) const;

    const std::string& CurrentFormat() const { return FCurrentFormat; }
    void SetCurrentFormat(std::string Value) { FCurrentFormat = std::move(Value); }
    TVideoFormat* CurrentVideoFormat() { return GetCurrentVideoFormat(); }
    TVideoFormat* DefaultFormat() const { return GetDefaultVideoFormat(); }
    const std::vector<std::string>& FormatsList() const { return FFormats; }
    const std::vector<std::string>& CategoriesList() const { return FCategoriesList; }

private:
    std::vector<std::string> FCategoriesList;
    std::vector<std::string> FFormats;
    std::string FCurrentFormat;
    std::vector<std::unique_ptr<TVideoFormat>> FList;
};

// Path of the shipped presets: the configuration folder + "Converter.zip.enc".
std::string GetConverterXMLFilePath();

// New presets loaded from GetConverterXMLFilePath(); the caller owns them. A file that
// cannot be read raises EConverterOptionsError.
std::unique_ptr<TVideoSettings> GetVideoSettings();

}  // namespace reelwink
