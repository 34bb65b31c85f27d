#!/usr/bin/env bash
# Each case is a tree with one include; the checker must accept the allowed ones and refuse the rest.
set -u
check=$1
work=$2
fails=0
run() { # expected(ok|refused) file include
  rm -rf "$work" && mkdir -p "$work"/{effects,gui,shell,library,voice,model,editor}
  mkdir -p "$(dirname "$work/$2")"
  printf '#include "%s"\n' "$3" >"$work/$2"
  if "$check" "$work" >/dev/null 2>&1; then got=ok; else got=refused; fi
  if [ "$got" != "$1" ]; then echo "FAIL: $2 including $3: expected $1, got $got"; fails=1; fi
}
run refused effects/Phaser.cpp shell/VstXSynth.h
run refused effects/Phaser.cpp gui/Geometry.h
run refused voice/Voice.cpp editor/xml/xnode.h
run refused library/Zone.cpp voice/Voice.h
run refused gui/Knob.cpp model/Parameters.h
run refused gui/Knob.cpp effects/Biquad.h
run refused model/Parameters.cpp voice/Voice.h
run refused editor/skin/Skin.cpp ../shell/VstXSynth.h
run ok effects/Phaser.cpp model/Parameters.h
run ok voice/Voice.cpp library/SampleZone.h
run ok editor/skin/Skin.cpp gui/Frame.h
run ok shell/VstXSynth.cpp editor/xml/xnode.h
run ok effects/Phaser.cpp Phaser.h
rm -rf "$work"
[ $fails -eq 0 ] && echo "every planted crossing refused, every allowed include accepted"
exit $fails
