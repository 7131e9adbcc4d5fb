# Set-up commands. `make check` builds and runs every test; `make demo` runs
# the installer on a demo kit in a sandboxed home; `make bench` runs the
# benchmarks.
#   SANITIZE=address,undefined  builds with sanitizers (own build directory)
#   TESTS=<ctest label>         runs only the tests with that label

SANITIZE ?=
TESTS ?=
JOBS ?= $(shell nproc)

ifeq ($(SANITIZE),)
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
else
BUILD_DIR ?= build-$(subst $(comma),-,$(SANITIZE))
BUILD_TYPE ?= Debug
endif
comma := ,

CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	-DINSTALLER_SANITIZE=$(SANITIZE) $(if $(CI),-DINSTALLER_WERROR=ON)

.PHONY: deps configure build check demo bench clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

export LSAN_OPTIONS = suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0
export TSAN_OPTIONS = suppressions=$(CURDIR)/tests/tsan.supp:halt_on_error=1
export UBSAN_OPTIONS = print_stacktrace=1:halt_on_error=1

check: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) $(if $(TESTS),-L $(TESTS))

demo: build
	@scripts/demo $(BUILD_DIR)

bench: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target benchmarks template-installer kit-pack
	@scripts/bench $(BUILD_DIR)

clean:
	rm -rf build build-*
