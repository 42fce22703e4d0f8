#pragma once
// Menus that answer as a desktop user expects, mended in GNUstep's menu tracking for the whole
// program (the menu bar drawn in a window and the context menus of views):
//  - Escape closes the open menu. GNUstep's tracking loop takes no key at all, so the key waited
//    until the menu was closed by a click;
//  - a click on another title of the menu bar while a menu is open opens that title's menu, as a
//    first click on it does. GNUstep ended the tracking at the second click and closed every menu.
//  - a click on an item takes the item under the pointer however fast the pointer got there.
//    GNUstep highlighted the item under the pointer only at its periodic events, and a click that
//    came sooner did nothing. The look at the pointer finds it where the click happened, so a
//    busy program that reads a quick hand's clicks late still opens the menu and takes the item.
// A click on the open menu's own title still closes it, and a click outside closes it as before.
//
// InstallMenuMends runs once, on the main thread; the toolkit's views install it when they are
// first made, and the program at start.

namespace reelwink {

// Installs the mends above; later calls do nothing.
void InstallMenuMends();

}  // namespace reelwink
