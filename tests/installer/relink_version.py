"""Makes a copy of a built velkor.exe that reports another version, by
relinking only: the one source file that holds the version text
(libs/core/buildconfig/app_info.cpp) is compiled again with the new text and
linked ahead of the core library, whose own copy of that file is then not
used. Nothing in the build folder changes.

    python3 relink_version.py <Windows CMake build folder> <version> <out.exe>
"""
import json
import os
import shlex
import subprocess
import sys

build, version, out = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
work = os.path.dirname(out)
os.makedirs(work, exist_ok=True)
obj = os.path.join(work, "app_info-" + version + ".obj")

with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
    entries = json.load(f)
entry = next(e for e in entries if e["file"].replace("\\", "/").endswith("libs/core/buildconfig/app_info.cpp"))
args, compile_args = shlex.split(entry["command"]), []
skip = False
for a in args:
    if skip:
        skip = False
        continue
    if a in ("-MT", "-MF", "-o"):
        skip = True
        continue
    if a == "-MD":
        continue
    if a.startswith("-DVELKOR_PRODUCT_VERSION="):
        a = '-DVELKOR_PRODUCT_VERSION="' + version + '"'
    compile_args.append(a)
subprocess.run(compile_args + ["-o", obj], cwd=entry["directory"], check=True)

link = subprocess.run(["ninja", "-C", build, "-t", "commands", "apps/desktop/velkor.exe"], check=True,
                      capture_output=True, text=True).stdout.strip().splitlines()[-1]
link = link.removeprefix(": && ").removesuffix(" && :")
link_args, skip = [], False
for a in shlex.split(link):
    if skip:
        link_args += [out, obj]
        skip = False
        continue
    if a == "-o":
        skip = True
    if a.startswith("-Wl,--out-implib,"):
        continue
    link_args.append(a)
subprocess.run(link_args, cwd=build, check=True)
