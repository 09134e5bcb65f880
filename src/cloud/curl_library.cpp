/*
 * Opens libcurl at run time with dlopen and fills one static table of its function pointers with
 * dlsym, so the program links against no libcurl symbol. Curl() runs Load once under
 * std::call_once and gives every caller the same pointer. A null result from a failed load, bind
 * or initialisation is kept, so later calls never retry.
 */
#include "cloud/curl_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>

namespace murvik {

namespace {

constexpr const char* kSoname = "libcurl.so.4";

template <typename Fn>
bool Bind(void* library, const char* name, Fn& fn) {
  // A resolved name is stored in the table even if a later one fails. The && chain in Load stops
  // at the first missing name, so only that name is reported.
  fn = reinterpret_cast<Fn>(dlsym(library, name));
  if (fn == nullptr) std::fprintf(stderr, "%s: %s is missing\n", kSoname, name);
  return fn != nullptr;
}

const CurlLibrary* Load() {
  void* library = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", kSoname, dlerror());
    return nullptr;
  }
  // Static so the returned pointer outlives Load; it is filled only inside call_once.
  static CurlLibrary api;
  const bool bound =
      Bind(library, "curl_global_init", api.global_init) && Bind(library, "curl_url", api.url) &&
      Bind(library, "curl_url_set", api.url_set) && Bind(library, "curl_url_get", api.url_get) &&
      Bind(library, "curl_url_cleanup", api.url_cleanup) && Bind(library, "curl_free", api.free) &&
      Bind(library, "curl_easy_init", api.easy_init) && Bind(library, "curl_easy_setopt", api.easy_setopt) &&
      Bind(library, "curl_easy_perform", api.easy_perform) && Bind(library, "curl_easy_getinfo", api.easy_getinfo) &&
      Bind(library, "curl_easy_cleanup", api.easy_cleanup) && Bind(library, "curl_slist_append", api.slist_append) &&
      Bind(library, "curl_slist_free_all", api.slist_free_all);
  // The library stays loaded for the life of the process: handles and threads may still use it.
  if (!bound) return nullptr;
  // global_init runs after every pointer is bound, because it is reached through the table itself.
  if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    std::fprintf(stderr, "%s: global initialisation failed\n", kSoname);
    return nullptr;
  }
  return &api;
}

}  // namespace

const CurlLibrary* Curl() {
  static std::once_flag once;
  static const CurlLibrary* api = nullptr;
  std::call_once(once, [] { api = Load(); });
  return api;
}

}  // namespace murvik
