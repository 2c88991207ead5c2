#!/usr/bin/env bash
# Renders a MIDI file made by Tovra to a WAV file with FluidSynth and the General MIDI sound font,
# so a piece can be heard without a synthesizer or DAW.
#
#   tools/listen.sh MIDI WAV
#
# Needs Debian's packages fluidsynth and fluid-soundfont-gm. SOUNDFONT names another sound font,
# RATE another sample rate (default 44100).
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "use: $0 MIDI WAV" >&2
  exit 2
fi
midi=$1
wav=$2
font=${SOUNDFONT:-/usr/share/sounds/sf2/FluidR3_GM.sf2}
rate=${RATE:-44100}

if ! command -v fluidsynth >/dev/null; then
  echo "$0: fluidsynth is missing (apt-get install fluidsynth fluid-soundfont-gm)" >&2
  exit 1
fi
if [ ! -r "$font" ]; then
  echo "$0: sound font $font is missing (apt-get install fluid-soundfont-gm)" >&2
  exit 1
fi
if [ ! -r "$midi" ]; then
  echo "$0: cannot read $midi" >&2
  exit 1
fi

# -n -i: no MIDI input and no shell; -F renders the whole file as fast as it can into the WAV.
# Written beside the target first, so a failed render never leaves a half-written WAV behind.
tmp="$wav.part.$$"
trap 'rm -f "$tmp"' EXIT
fluidsynth -q -n -i -T wav -F "$tmp" -r "$rate" -g 0.8 "$font" "$midi" </dev/null
mv -f "$tmp" "$wav"
trap - EXIT
echo "listen: wrote $wav"
