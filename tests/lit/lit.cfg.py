import os
import shutil
import lit.formats

config.name = "orma-toolchain"
config.test_format = lit.formats.ShTest(True)
config.suffixes = [".test", ".a66", ".src", ".s"]
config.excludes = ["Inputs"]
config.test_source_root = os.path.dirname(__file__)
config.test_exec_root = config.obj_root

# Fixed clock and no inherited temporary directory, so that listings and
# object files are reproducible.
config.environment["SOURCE_DATE_EPOCH"] = "1700000000"
config.environment["TZ"] = "UTC"
for var in ("TMP", "TEMP"):
    config.environment.pop(var, None)

# The assembler is found through PATH, so that the invocation line of a
# listing ("ASSEMBLER INVOKED BY: orma ...") and hence its page breaks do not
# depend on where the build directory lies.
config.substitutions.append(("%orma", "orma"))
config.substitutions.append(("%orlo", os.path.join(config.tools_dir, "orlo")))
config.substitutions.append(("%ordump", os.path.join(config.tools_dir, "ordump")))
config.substitutions.append(("%mkobj", os.path.join(config.tools_dir, "lit_mkobj")))
config.substitutions.append(("%inputs", os.path.join(config.test_source_root, "Inputs")))
# Listings end their lines with CR LF; %crlf strips the CR before FileCheck.
config.substitutions.append(("%crlf", "tr -d '\\r' <"))
# Tests that drive make say "REQUIRES: make".
if shutil.which("make"):
    config.available_features.add("make")
config.environment["PATH"] = os.pathsep.join(
    [config.llvm_tools_dir, config.tools_dir, config.environment.get("PATH", "")])
config.substitutions.append(("%orlib", os.path.join(config.tools_dir, "orlib")))
