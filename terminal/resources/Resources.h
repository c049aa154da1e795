#pragma once

// Registers the terminal's built-in pictures (":/icons/...").
//
// The pictures live in the static `terminal` library, whose resource object
// the linker would otherwise drop. Repeated calls are harmless.
void initTerminalResources();

namespace terminal_resources_detail {
// Every unit that includes this header (the widgets of the forms do, so every
// user of a generated ui_*.h does) registers the pictures at start-up; a form
// never shows a missing icon because its caller forgot the call above.
inline const bool registered = (initTerminalResources(), true);
} // namespace terminal_resources_detail
