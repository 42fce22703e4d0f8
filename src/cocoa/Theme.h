#pragma once
// The program's own look: the GNUstep theme bundle "Reelwink.theme" that the build makes into
// the resources folder (light, flat, one accent colour; it changes how controls are drawn, never
// what they do).
//
// UseProgramTheme() must run on the main thread before the shared application is created:
// GNUstep reads the "GSTheme" default once, when its theme machinery starts. The program's
// choice goes into the registration domain, the weakest one, so a user's own "GSTheme" default
// (or a -GSTheme argument) still wins.

#include <string>
#include <vector>

namespace reelwink {

// The path of the theme bundle inside ResourcesPath (a folder path ending in "/").
std::string ProgramThemePath(const std::string& ResourcesPath);

// Registers the bundle under ResourcesPath as the default theme; false, and nothing registered,
// when the bundle is missing (the program then keeps GNUstep's own look).
bool UseProgramTheme(const std::string& ResourcesPath);

// The faces GNUstep draws a character with when the theme's font has no glyph for it (Chinese,
// Japanese, Korean; the replacement character U+FFFD), tried in this order. The Noto CJK faces
// hold the same characters and differ in the shapes each region writes, so the face of
// LanguageName (a language file name such as "Japanese") comes first; DejaVu Sans comes last.
std::vector<std::string> FallbackFontFaces(const std::string& LanguageName);

// Registers FallbackFontFaces(LanguageName) as GNUstep's preferred fonts, in the registration
// domain like the theme and before the first font is made: GNUstep reads the list once. Without
// it GNUstep finds no face for those characters and draws question marks.
void UseFallbackFonts(const std::string& LanguageName);

}  // namespace reelwink
