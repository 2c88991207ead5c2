#!/usr/bin/env bash
# Draws the gallery's pictures: for every example examples/NAME.l, run with the command on its
# first line, docs/gallery/NAME.png (1200x600) and the thumbnail docs/gallery/NAME-small.png
# (640x320, shown at half its size, so that it stays sharp on a screen of high density), which the
# README's gallery table shows.
#   tools/gallery_pictures.sh [TOVRA_BINARY]      (default: build/tovra)
# Each example runs in a scratch copy of the examples folder. The studies (mutations, stochastic
# rules) change from run to run; --seed=1 fixes those whose command names no seed (a seed in the
# command comes after it and wins), so running the script again gives the same pictures.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
tovra="$(realpath "${1:-$root/build/tovra}")"
[ -x "$tovra" ] || { echo "gallery: $tovra is missing; build first (make build)" >&2; exit 1; }
out="$root/docs/gallery"
mkdir -p "$out"
work="$(mktemp -d "${TMPDIR:-/tmp}/tovra-gallery.XXXXXX")"
trap 'rm -rf "$work"' EXIT

for rules in "$root"/examples/*.l; do
  name="$(basename "$rules" .l)"
  first="$(head -n 1 "$rules")"
  case "$first" in
    "# tovra "*) ;;
    *) echo "gallery: $rules: the first line is not the command (# tovra ...)" >&2; exit 1 ;;
  esac
  read -r -a words <<<"${first#"# tovra "}"
  rm -rf "$work/run" && mkdir "$work/run" && cp "$root"/examples/* "$work/run/"
  for size in 1200x600 640x320; do
    picture="$name.png"
    [ "$size" = 640x320 ] && picture="$name-small.png"
    (cd "$work/run" && "$tovra" --quiet --seed=1 --picture="$picture" --picture-size="$size" "${words[@]}" >/dev/null) ||
      { echo "gallery: $name: the run failed" >&2; exit 1; }
    mv "$work/run/$picture" "$out/$picture"
  done
  echo "gallery: docs/gallery/$name.png and $name-small.png"
done
