// AUTOUIC generates a form's ui_*.h only for forms that some source of the
// library includes. Including every form here keeps each generated header
// available (and compiled) for the whole library and its tests, whichever
// window code happens to use it.
#include "ui_EthernetBox.h"
#include "ui_MainWindow.h"
