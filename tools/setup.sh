#!/usr/bin/env bash
# Installs what Tovra needs on a Debian machine, for one purpose:
#
#   tools/setup.sh demo   build tools, libfluidsynth, Cairo, a General MIDI SoundFont and RtMidi
#   tools/setup.sh test   the above, GoogleTest and the independent readers the tests use (with
#                         the npm packages of tests/score, at the versions its lock file pins),
#                         and JACK (the MIDI output tests play to its dummy driver)
#   tools/setup.sh web    emscripten, node and npm for the playground, chromium for its tests
#                         and the small General MIDI SoundFont it serves
#   tools/setup.sh ci     the test and web sets, clang and libFuzzer for the fuzz targets
#
# As root, installs the missing packages with apt-get. Otherwise prints the exact command that
# would install them and stops with status 2. Nothing is missing: silent, status 0. Off Debian
# (no dpkg-query), it names the packages and carries on: the build says what it lacks.
# TOVRA_SETUP=0 skips the check.
set -euo pipefail

purpose=${1:-test}
[ "${TOVRA_SETUP:-1}" = 0 ] && exit 0

demo=(cmake g++ make pkg-config libfluidsynth-dev libcairo2-dev fluid-soundfont-gm librtmidi-dev)
test=("${demo[@]}" libgtest-dev midicsv python3-mido faketime fluidsynth sox groff-base
      libxml2-utils poppler-utils lilypond nodejs jackd2)
web=(emscripten nodejs chromium timgm6mb-soundfont)
ci=("${test[@]}" "${web[@]}" clang libclang-rt-14-dev g++-multilib)

case "$purpose" in
  demo) wanted=("${demo[@]}") ;;
  test) wanted=("${test[@]}") ;;
  web) wanted=("${web[@]}") ;;
  ci) wanted=("${ci[@]}") ;;
  *) echo "use: $0 demo|test|web|ci" >&2; exit 2 ;;
esac

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "setup: not a Debian system; Tovra's $purpose needs (Debian names): ${wanted[*]}" >&2
  exit 0
fi

# The readers the score tests take from npm: installed into tests/score/node_modules by npm ci,
# exactly as tests/score/package-lock.json pins them; silent when they are there.
npm_packages() {
  [ "$purpose" = demo ] || [ "$purpose" = web ] && return 0
  local folder
  folder="$(cd "$(dirname "$0")/.." && pwd)/tests/score"
  [ -d "$folder/node_modules/verovio" ] && return 0
  if ! command -v npm >/dev/null 2>&1; then
    echo "setup: npm is missing (Debian: npm); the score tests cannot read scores back with verovio" >&2
    return 0
  fi
  echo "setup: npm ci in tests/score"
  npm ci --prefix "$folder" --no-audit --no-fund --loglevel=error >/dev/null ||
    echo "setup: npm ci in tests/score failed; the score tests cannot read scores back with verovio" >&2
}

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$package")
done
# Debian's nodejs comes without npm (the package npm); other builds of node carry their own.
if [ "$purpose" != demo ]; then
  command -v npm >/dev/null 2>&1 || missing+=(npm)
fi
if [ ${#missing[@]} -eq 0 ]; then
  npm_packages
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: Tovra's $purpose needs packages that are not installed. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  echo "(or run with TOVRA_SETUP=0 to skip this check)" >&2
  exit 2
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q || true
# jackd2 asks whether to allow real-time scheduling; the tests run JACK without it. Its
# recommendation, a graphical control panel, is not wanted either.
plain=()
for package in "${missing[@]}"; do
  if [ "$package" = jackd2 ]; then
    echo "jackd2 jackd/tweak_rt_limits boolean false" | debconf-set-selections || true
    apt-get install -y -q --no-install-recommends jackd2
  else
    plain+=("$package")
  fi
done
[ ${#plain[@]} -eq 0 ] || apt-get install -y -q "${plain[@]}"
npm_packages
