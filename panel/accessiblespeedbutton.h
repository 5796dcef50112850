#pragma once
// What assistive technology sees of a speed button: a push button named by
// its accessible name or its caption, pressed while held, with one action,
// "Press", while enabled: a quick left press and release inside, through
// the same path as the mouse.

// Makes the accessibility bridge use it for every TSpeedButton; once is
// enough, more is harmless. The program does it as it starts (RunPanel);
// a program that builds the window without RunPanel (a test) does it
// itself, or its buttons are bare widgets to the bridge.
void InstallSpeedButtonAccessibility();
