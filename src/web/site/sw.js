// Once the page has been loaded, it works offline: the site's own files are
// kept, and served from here when the network does not answer. Nothing of
// another origin is fetched or kept.
'use strict';
const CACHE = 'settingtool';
const FILES = ['./', 'index.html', 'app.js', 'style.css', 'settingtool-core.js', 'settingtool-core.wasm', 'icon.svg'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(self.clients.claim());
});

// The network first, so that a new version is taken at once; the copy
// kept when it fails. A link's query names the same page.
self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin)
    return;
  event.respondWith(
    fetch(request)
      .then((response) => {
        if (response.ok) {
          const copy = response.clone();
          const key = new URL(request.url);
          key.search = '';
          caches.open(CACHE).then((cache) => cache.put(key.href, copy));
        }
        return response;
      })
      .catch(() => caches.match(request, {ignoreSearch: true}).then((kept) => kept || Response.error())));
});
