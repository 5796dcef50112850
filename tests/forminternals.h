#pragma once
// The window's port and logic, for the tests: they choose the port as the
// operator's dialog would, open it behind the panel's back, and record the
// pauses instead of sleeping them.

#include "unit1.h"

struct TForm1Internals {
    static seriallink::TComPort &Port(TForm1 &form) { return form.ComPort1; }
    static panel::TPanel &Logic(TForm1 &form) { return form.Logic; }
};

inline seriallink::TComPort &portOf(TForm1 &form) { return TForm1Internals::Port(form); }
inline panel::TPanel &logicOf(TForm1 &form) { return TForm1Internals::Logic(form); }
