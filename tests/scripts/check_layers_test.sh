#!/usr/bin/env bash
# scripts/check-layers on the real tree, then on copies of it with one include planted each: the
# upward ones must fail and name the file, the allowed ones must pass.
set -uo pipefail
repo="${1:?usage: check_layers_test.sh REPO}"
check="$repo/scripts/check-layers"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0

if ! out=$("$check" "$repo" 2>&1); then
  echo "FAIL: the tree itself does not pass:"; echo "$out"; failed=1
fi

# expect  file (created if missing)           include
cases="
fail src/platform/node.cpp             gallery/gallery.h
fail src/platform/node.cpp             platform/material.h
fail src/platform/texture.cpp          platform/input.h
fail src/platform/http.cpp             platform/mesh.h
fail src/toolkit/util.cpp              input/vr_input.h
fail src/toolkit/util.cpp              platform/http.h
fail src/sync/lx_sync.cpp              toolkit/util.h
fail src/sync/lx_sync.cpp              platform/camera.h
fail src/input/vr_input.cpp            gallery/gallery.h
fail src/gallery/gallery.cpp           gencache/cache.h
fail src/scene_fx/particles.cpp        gallery/gallery.h
fail content/demo_content.cpp          render_gl/backend.h
fail src/gallery/gallery.cpp           worlds/painting_world.h
fail src/platform/scene_file.cpp       worlds/painting_world.h
fail src/worlds/painting_world.cpp     render_gl/backend.h
pass src/gallery/gallery.cpp           input/vr_input.h
pass src/scene_fx/particles.cpp        toolkit/util.h
pass src/scene_fx/particles.cpp        input/soft_action.h
pass src/gencache/cache.cpp            toolkit/util.h
pass src/render_gl/backend.cpp         platform/camera.h
pass src/platform/camera.cpp           platform/input.h
pass apps/gallery/main.cpp             render_gl/backend.h
pass src/worlds/painting_world.cpp     gencache/lx_dome.h
pass apps/gallery/demo/demo_content.cpp worlds/painting_world.h
"
work="$tmp/tree"
mkdir -p "$work"
cp -r "$repo/src" "$repo/content" "$repo/apps" "$work/"
while read -r expect file inc; do
  [ -n "$expect" ] || continue
  mkdir -p "$(dirname "$work/$file")"
  [ -e "$work/$file" ] && cp "$work/$file" "$tmp/saved" || : > "$tmp/saved"
  printf '#include "%s"\n' "$inc" >> "$work/$file"
  out=$("$check" "$work" 2>&1); rc=$?
  cp "$tmp/saved" "$work/$file"
  if [ "$expect" = fail ]; then
    if [ $rc -eq 0 ]; then echo "FAIL: $file including $inc passed"; failed=1
    elif [[ "$out" != *"$file"* ]]; then echo "FAIL: the report for $file including $inc does not name the file: $out"; failed=1; fi
  elif [ $rc -ne 0 ]; then
    echo "FAIL: $file including $inc was refused: $out"; failed=1
  fi
done <<<"$cases"

[ $failed -eq 0 ] && echo "check-layers: all cases behave"
exit $failed
