// The presets model: reading the XML with its defaults and case rules, the lookups, the
// envelope file, and the presets we ship.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/ConverterOptions.h"
#include "foundation/KXStrings.h"
#include "foundation/enc/Encryption.h"
#include "platform/rtl/Streams.h"
#include "support/FFmpegMedia.h"

namespace reelwink {
namespace {

// Each odd spot in this fixture checks one reading rule. Element and attribute names are mixed in
// case. Elements named other and unrelated must be skipped. Two items are marked default. Two
// custom elements follow the items. The item attributes are escaped twice.
const char* const kPresets = R"(<?xml version="1.0" encoding="UTF-8"?>
<Presets>
  <VideoSettingsCategories>
    <category Name="%cSCategoryGeneral%"/>
    <Category Name="Video"/>
    <other Name="ignored"/>
  </VideoSettingsCategories>
  <VideoFormats>
    <videoformat Name="AVI" Extension=".avi">
      <VideoSettingsParams>
        <videosettingsparam Name="Video Encoder" Type="CheckBox" Min="1" Max="+9" category="Video">
          <item name="A" value="-c:v a"/>
          <item name="B" value="-c:v b" default="TRUE"/>
          <item name="C" value="-c:v c"/>
          <item name="D" value="-c:v d" default="true"/>
          <custom value="first"/>
          <custom value="%cSCategoryGeneral%"/>
        </videosettingsparam>
        <videosettingsparam Name="Frame size" Type="slider" category="Video">
          <ITEM name="One" value="-s 1x1" default="yes"/>
          <Item name="Two" value="-s 2x2"/>
        </videosettingsparam>
        <VIDEOSETTINGSPARAM name="Empty" type="EDIT"/>
        <videosettingsparam Name="Escaped">
          <item name="&amp;lt;b&amp;gt;" value="-metadata title=&amp;quot;x&amp;quot;"/>
        </videosettingsparam>
      </VideoSettingsParams>
    </videoformat>
    <VIDEOFORMAT Name="MP4" Extension=".mp4" DEFAULT="True"/>
    <videoformat Name="MKV" Extension=".mkv" default="true"/>
    <unrelated/>
  </VideoFormats>
</Presets>)";

// The static makes InitializeLanguage run once per test process, however many times Load is
// called. Each call then checks the same stored result.
std::unique_ptr<TVideoSettings> Load(const std::string& xml)
{
    // Names and categories are translated at load time: "%cSCategoryGeneral%" -> "General".
    static const bool english = InitializeLanguage("English");
    EXPECT_TRUE(english);
    TMemoryStream stream;
    stream.WriteBuffer(xml.data(), static_cast<std::int64_t>(xml.size()));  // left at the end
    auto settings = std::make_unique<TVideoSettings>();
    // A fresh TVideoSettings is made for each load, so no state carries over between calls.
    settings->LoadFromStream(stream);
    return settings;
}

// ASSERT stops the test here if the count is wrong, before the indexed lookups below run.
// GetFormat takes indexes 0 to FormatsCount()-1 and returns nullptr for an index equal to the
// count or below zero.
TEST(ConverterOptions, ReadsFormatsSettingsAndChoicesWithTheirDefaults)
{
    auto s = Load(kPresets);
    // The other element is not read as a category, and the first category name arrives translated.
    EXPECT_EQ(s->CategoriesList(), (std::vector<std::string>{"General", "Video"}));
    EXPECT_EQ(s->FormatsList(), (std::vector<std::string>{"AVI", "MP4", "MKV"}));
    ASSERT_EQ(s->FormatsCount(), 3);
    EXPECT_EQ(s->GetFormat(3), nullptr);
    EXPECT_EQ(s->GetFormat(-1), nullptr);

    TVideoFormat* avi = s->GetFormat(0);
    // The display name joins the name with its extension in the form "Name (*ext)".
    EXPECT_EQ(avi->GetDisplayName(), "AVI (*.avi)");
    EXPECT_EQ(avi->Extension(), ".avi");
    EXPECT_FALSE(avi->IsDefault());
    // The four settings are Video Encoder, Frame size, Empty and Escaped.
    ASSERT_EQ(avi->Count(), 4);
    EXPECT_EQ(s->GetFormat(1)->Count(), 0);  // a format without settings

    TVideoSettingsParam* encoder = avi->GetValue(0);
    EXPECT_EQ(encoder->Name(), "Video Encoder");
    EXPECT_EQ(encoder->Category(), "Video");
    EXPECT_EQ(encoder->ParamType(), ttCheckBox);
    EXPECT_EQ(encoder->Min(), 1);
    // Max="+9" is read as 9, so a leading plus sign is accepted.
    EXPECT_EQ(encoder->Max(), 9);
    // Only the four item elements count as choices; the two custom elements are not among them.
    EXPECT_EQ(encoder->Count(), 4);
    // B (index 1) and D (index 3) both carry default, with "TRUE" and "true" alike. The later one
    // wins, giving 3.
    EXPECT_EQ(encoder->DefaultID(), 3);  // the last choice marked default
    // With no current choice set, the effective value falls back to the default choice.
    EXPECT_EQ(encoder->GetEffectiveValue()->Value(), "-c:v d");
    EXPECT_EQ(encoder->CustomPattern(), "%cSCategoryGeneral%");  // the last one, untranslated

    TVideoSettingsParam* size = avi->GetValue(1);
    // The type "slider" is not a known name, so it maps to the drop-down type.
    EXPECT_EQ(size->ParamType(), ttDropDown);  // an unknown type
    EXPECT_EQ(size->DefaultID(), 0);           // "yes" is not "true"
    EXPECT_EQ(size->Count(), 2);               // item names in any case
    // Min and Max absent from the element are both read as -1.
    EXPECT_EQ(size->Min(), -1);
    EXPECT_EQ(size->Max(), -1);

    TVideoSettingsParam* empty = avi->GetValue(2);
    EXPECT_EQ(empty->Name(), "Empty");
    // type="EDIT" in capitals still maps to ttEdit, so type names match in any case.
    EXPECT_EQ(empty->ParamType(), ttEdit);
    EXPECT_EQ(empty->Category(), "General");  // the translated default category
    // With no items, the default index points at nothing, and the effective value is nullptr as
    // well.
    EXPECT_EQ(empty->GetValue(empty->DefaultID()), nullptr);
    EXPECT_EQ(empty->GetEffectiveValue(), nullptr);

    // Attribute values are unescaped once more after XML decoding.
    TStringWithValue* escaped = avi->GetValue(3)->GetValue(0);
    // XML decoding leaves "&lt;b&gt;". The second unescape then turns it into "<b>".
    EXPECT_EQ(escaped->DisplayName(), "<b>");
    EXPECT_EQ(escaped->Value(), "-metadata title=\"x\"");

    EXPECT_EQ(StrToVideoSettingsParamType("DropDown"), ttDropDown);
    EXPECT_EQ(StrToVideoSettingsParamType("checkBOX"), ttCheckBox);
    // An empty type string falls back to ttDropDown, as an unknown name does.
    EXPECT_EQ(StrToVideoSettingsParamType(""), ttDropDown);
}

TEST(ConverterOptions, LooksUpSettingsChoicesAndFormats)
{
    auto s = Load(kPresets);
    TVideoFormat* avi = s->GetFormat(0);
    // A setting is found only when both its name and its category match.
    EXPECT_EQ(avi->GetVideoSettingsParam("Frame size", "Video"), avi->GetValue(1));
    EXPECT_EQ(avi->GetVideoSettingsParam("Frame size", "Audio"), nullptr);
    // Setting names are compared with case.
    EXPECT_EQ(avi->GetVideoSettingsParam("frame size", "Video"), nullptr);
    // FindItem looks up a setting by name alone, with no category.
    EXPECT_EQ(avi->FindItem("Empty"), avi->GetValue(2));
    EXPECT_EQ(avi->FindItem("None"), nullptr);

    TVideoSettingsParam* size = avi->GetValue(1);
    // No choice is current until SetValue picks one.
    EXPECT_EQ(size->CurrentValue(), nullptr);
    // SetValue returns the choice it made current.
    EXPECT_EQ(size->SetValue("Two"), size->GetValue(1));
    EXPECT_EQ(size->CurrentValue(), size->GetValue(1));
    EXPECT_EQ(size->GetEffectiveValue()->Value(), "-s 2x2");
    EXPECT_EQ(size->SetValue("Three"), nullptr);  // unknown: the choice stays
    EXPECT_EQ(size->CurrentValue(), size->GetValue(1));
    // Choice names are compared with case too, so "two" is unknown.
    EXPECT_EQ(size->SetValue("two"), nullptr);
    // Clearing the current choice makes the effective value fall back to the default, the first
    // item.
    size->ResetCurrentValue();
    EXPECT_EQ(size->GetEffectiveValue()->Value(), "-s 1x1");
    EXPECT_EQ(size->GetValue(2), nullptr);

    // The first default format; the current format falls back to it and takes its name.
    EXPECT_EQ(s->GetDefaultVideoFormat(), s->GetFormat(1));
    EXPECT_EQ(s->GetCurrentVideoFormat(), s->GetFormat(1));
    EXPECT_EQ(s->CurrentFormat(), "MP4");
    s->SetCurrentFormat("MKV");
    EXPECT_EQ(s->GetCurrentVideoFormat(), s->GetFormat(2));
    // "mkv" matches no format name, so the current format falls back to the default, MP4.
    s->SetCurrentFormat("mkv");
    EXPECT_EQ(s->GetCurrentVideoFormat(), s->GetFormat(1));

    // Here the root element has another name, attributes use single quotes and no format is marked
    // default.
    auto none = Load("<x><VideoFormats><videoformat Name='A'/></VideoFormats></x>");
    EXPECT_EQ(none->GetDefaultVideoFormat(), nullptr);
    EXPECT_EQ(none->GetCurrentVideoFormat(), nullptr);
    // With no VideoSettingsCategories section, the category list is empty.
    EXPECT_TRUE(none->CategoriesList().empty());
}

TEST(ConverterOptions, RefusesBadInputWithAClearError)
{
    // Unclosed XML and empty input both throw EConverterOptionsError.
    EXPECT_THROW(Load("<x><VideoFormats>"), EConverterOptionsError);
    EXPECT_THROW(Load(""), EConverterOptionsError);
    try {
        Load("<x><VideoFormats><videoformat Name='A'/><videoformat Name='B'><VideoSettingsParams>"
             "<videosettingsparam Name='P' Min='1.5'/></VideoSettingsParams></videoformat>"
             "</VideoFormats></x>");
        FAIL() << "a Min that is no whole number must be refused";
    } catch (const EConverterOptionsError& e) {
        // The error message quotes the value it refused.
        EXPECT_NE(std::string(e.what()).find("1.5"), std::string::npos);
    }
    // Loading again replaces everything.
    auto s = Load(kPresets);
    const std::string second = "<x><VideoFormats><videoformat Name='Z' Extension='.z'/></VideoFormats></x>";
    TMemoryStream stream;
    stream.WriteBuffer(second.data(), static_cast<std::int64_t>(second.size()));
    // The second load on the same object drops the earlier formats and categories.
    s->LoadFromStream(stream);
    EXPECT_EQ(s->FormatsList(), std::vector<std::string>{"Z"});
    EXPECT_TRUE(s->CategoriesList().empty());
}

TEST(ConverterOptions, ReadsTheEnvelopeFileAndReportsOneThatIsMissingOrBroken)
{
    test::TempFolder dir;
    const std::string xml = kPresets;
    {
        TMemoryStream plain;
        plain.WriteBuffer(xml.data(), static_cast<std::int64_t>(xml.size()));
        // Rewinds the stream written above so that Encrypt starts at its first byte.
        plain.SetPosition(0);
        TFileStream file(dir.File("Converter.zip.enc"), fmCreate);
        Encrypt(plain, file);
    }
    TVideoSettings s;
    // LoadFromFile reverses the envelope and then reads the XML inside it.
    s.LoadFromFile(dir.File("Converter.zip.enc"));
    EXPECT_EQ(s.FormatsCount(), 3);

    // A missing file throws the same error type as bad XML.
    EXPECT_THROW(s.LoadFromFile(dir.File("missing.zip.enc")), EConverterOptionsError);

    std::string broken = test::ReadWholeFile(dir.File("Converter.zip.enc"));
    broken.resize(200);  // cut inside the compressed data
    {
        TFileStream file(dir.File("broken.zip.enc"), fmCreate);
        file.WriteBuffer(broken.data(), static_cast<std::int64_t>(broken.size()));
    }
    EXPECT_THROW(s.LoadFromFile(dir.File("broken.zip.enc")), EConverterOptionsError);
    {
        TFileStream file(dir.File("plain.zip.enc"), fmCreate);
        // Seven plain bytes with no envelope around them.
        file.WriteBuffer("garbage", 7);
    }
    EXPECT_THROW(s.LoadFromFile(dir.File("plain.zip.enc")), EConverterOptionsError);
}

// The presets we ship: every format the main window needs, each setting with a default,
// the eight option rows named exactly as the window looks for them.
TEST(ShippedPresets, CoverTheFormatsAndOptionRowsOfTheMainWindow)
{
    TVideoSettings s;
    // Reads the presets file placed in the build tree, not a fixture.
    s.LoadFromFile(std::string(RW_BINARY_DIR) + "/bin/Resources/Conf/Converter.zip.enc");
    struct {
        const char* name;
        const char* ext;
        bool video;
        const char* videoEncoder;
        const char* audioEncoder;
    } expected[] = {
        {"MP4", ".mp4", true, "-c:v libx264", "-c:a aac"},
        {"WebM", ".webm", true, "-c:v libvpx-vp9", "-c:a libopus"},
        {"MKV", ".mkv", true, "-c:v libx264", "-c:a aac"},
        {"AVI", ".avi", true, "-c:v mpeg4", "-c:a libmp3lame"},
        {"FLV", ".flv", true, "-c:v libx264", "-c:a aac"},
        {"MOV", ".mov", true, "-c:v libx264", "-c:a aac"},
        {"MP3", ".mp3", false, nullptr, "-c:a libmp3lame"},
        {"M4A", ".m4a", false, nullptr, "-c:a aac"},
        {"OGG", ".ogg", false, nullptr, "-c:a libvorbis"},
        {"WAV", ".wav", false, nullptr, "-c:a pcm_s16le"},
    };
    const std::pair<const char*, const char*> videoRows[] = {
        {"Frame size", "Video"}, {"Frame rate (FPS)", "Video"}, {"Bitrate (Kbps)", "Video"}, {"Video Encoder", "Video"}};
    const std::pair<const char*, const char*> audioRows[] = {
        {"Audio Encoder", "Audio"}, {"Sampling rate (Hz)", "Audio"}, {"Channels", "Audio"}};

    // The first shipped format must be the default one.
    ASSERT_EQ(s.GetDefaultVideoFormat(), s.GetFormat(0));
    for (const auto& e : expected) {
        TVideoFormat* f = nullptr;
        // A linear search by name; if two formats shared a name, the last would be kept.
        for (int i = 0; i < s.FormatsCount(); ++i)
            if (s.GetFormat(i)->Name() == e.name)
                f = s.GetFormat(i);
        ASSERT_NE(f, nullptr) << e.name;
        EXPECT_EQ(f->Extension(), e.ext);
        for (const auto& [name, category] : videoRows)
            EXPECT_EQ(f->GetVideoSettingsParam(name, category) != nullptr, e.video) << e.name << " " << name;
        for (const auto& [name, category] : audioRows)
            EXPECT_NE(f->GetVideoSettingsParam(name, category), nullptr) << e.name << " " << name;
        if (e.video) {
            const std::string encoder = f->GetVideoSettingsParam("Video Encoder", "Video")->GetEffectiveValue()->Value();
            // rfind at position 0 tests for a prefix, so the default encoder value may carry
            // further options after it.
            EXPECT_EQ(encoder.rfind(e.videoEncoder, 0), 0u) << e.name << ": " << encoder;
        }
        // The default audio encoder value must match exactly.
        EXPECT_EQ(f->GetVideoSettingsParam("Audio Encoder", "Audio")->GetEffectiveValue()->Value(), e.audioEncoder);
        // Every setting has choices, unique display names, and a default among them.
        for (int i = 0; i < f->Count(); ++i) {
            TVideoSettingsParam* p = f->GetValue(i);
            // ASSERT ends the test before GetValue(DefaultID) runs on a setting that has no
            // choices.
            ASSERT_GT(p->Count(), 0) << e.name << " " << p->Name();
            EXPECT_NE(p->GetValue(p->DefaultID()), nullptr);
            std::set<std::string> names;
            for (int j = 0; j < p->Count(); ++j)
                EXPECT_TRUE(names.insert(p->GetValue(j)->DisplayName()).second) << e.name << " " << p->Name();
        }
    }
}

}  // namespace
}  // namespace reelwink
