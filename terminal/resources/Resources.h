#pragma once

// Registers the terminal's built-in pictures (":/icons/...").
//
// The pictures live in the static `terminal` library, whose resource object
// the linker would otherwise drop, so call this once before building a form
// that uses them (Ui::MainWindow::setupUi, EthernetBox). Repeated calls are
// harmless.
void initTerminalResources();
