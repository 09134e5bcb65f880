#pragma once
// libcurl, loaded at the first HTTP request instead of at program start: its chain of TLS,
// Kerberos and LDAP libraries took longer to load than the rest of the desktop program's start.
#include <curl/curl.h>

#include <string>

namespace murvik {

struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  CURLU* (*url)();
  CURLUcode (*url_set)(CURLU* u, CURLUPart part, const char* content, unsigned int flags);
  CURLUcode (*url_get)(const CURLU* u, CURLUPart part, char** content, unsigned int flags);
  void (*url_cleanup)(CURLU* u);
  void (*free)(void* p);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* c, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* c);
  CURLcode (*easy_getinfo)(CURL* c, CURLINFO info, ...);
  void (*easy_cleanup)(CURL* c);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
};

// Loaded and initialised once, thread-safe; null when the library or one of its functions is
// missing (the reason is written to stderr once).
const CurlLibrary* Curl();

}  // namespace murvik
