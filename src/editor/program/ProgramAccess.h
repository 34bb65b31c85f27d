#pragma once
// What the editor's file formats need of the plug-in: the current program and its parameters. The
// plug-in object implements it for the editor; tests implement it with a plain record.
// User-interface thread.
#include "model/ProgramRecord.h"

namespace brondel {

class ProgramAccess {
public:
    virtual ~ProgramAccess() = default;
    // Sets a parameter of the current program without reporting it to the host as automation
    // (recipes, the tune reset); the editor's controls follow through its refresh.
    virtual void setParameter(int index, float value) = 0;
    // The same, reported to the host, as when the user moves a control.
    virtual void setParameterAutomated(int index, float value) = 0;
    virtual float getParameter(int index) = 0;
    // The current program (its key table and tuning path).
    virtual ProgramRecord& currentProgram() = 0;
};

} // namespace brondel
