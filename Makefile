# Builds the Release program for this machine with CMake and puts it at ./$(EXE): `make [EXE=NAME] [CXX=COMPILER]`.
#
# For testing frameworks that build an engine with make at the repository
# root. The build folder is build-make/, apart from the others; `make clean`
# removes it and the program it made. ARCH is the -march level (native: this
# machine's processor), JOBS the parallel compile jobs.

EXE ?= orvane
ARCH ?= native
JOBS ?= $(shell nproc 2>/dev/null || echo 4)
BUILD_DIR := build-make

.PHONY: all clean FORCE

all: $(EXE)

# Always handed to CMake, which knows what changed. Its own make runs with
# JOBS and none of this make's flags or variables.
$(EXE): FORCE
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER="$(CC)" -DCMAKE_CXX_COMPILER="$(CXX)" \
	      -DORVANE_ARCH=$(ARCH) -DORVANE_TESTS=OFF -DORVANE_TOOLS=OFF
	MAKEFLAGS= MAKELEVEL= cmake --build $(BUILD_DIR) -j$(JOBS) --target orvane
	cp $(BUILD_DIR)/orvane "$(EXE)"
	echo "$(EXE)" >> $(BUILD_DIR)/made-programs

# The programs named in the build folder's list, then the folder.
clean:
	@if [ -f $(BUILD_DIR)/made-programs ]; then \
	    sort -u $(BUILD_DIR)/made-programs | while IFS= read -r made; do rm -f "$$made"; done; \
	fi
	rm -rf $(BUILD_DIR)

FORCE:
