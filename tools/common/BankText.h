#pragma once
// The bank text: programs written as a person reads them, turned into the plug-in's chunk records
// and back (the factory bank is written in it; brondel-bank converts it to and from .fxb/.fxp).
//
//   # a comment (whole lines: '#' also spells sharps)
//   program Finger Bass            starts a program (1 to 23 characters)
//     layer A = Factory/Finger Bass.ZARNsnd   a sound set below the library folder
//     layer B = /home/me/sets/My Bass.ZARNsnd an absolute path: found by its own folder
//     Cutoff = 0.85                  a parameter by the name the host shows, stored value 0..1
//     KeySw1 = note 12               a key-switch key: a key number or name (C3 = 60), or "note OFF"
//
// A program starts from the defaults with its four key switches off; what it does not set keeps that.
#include "model/ProgramRecord.h"

#include <string>
#include <vector>

namespace tools {

// Up to 128 records; ToolError naming `source` and the line for anything it cannot read.
std::vector<brondel::ProgramRecord> parseBankText(const std::string& text, const std::string& source);
// The text of records: every parameter that differs from a new program's, the key switches always.
std::string bankText(const std::vector<brondel::ProgramRecord>& records);

} // namespace tools
