// What the runtime files keep for the whole process: the rollback sequence store and the cache
// of verified signed artifact manifests. run() creates one and hands it down.
#pragma once

#include "platform/clock.hpp"
#include "platform/folders.hpp"
#include "runtime/manifest_cache.hpp"
#include "runtime/rollback_store.hpp"

namespace ql::runtime {

struct RuntimeState {
  RuntimeState(const platform::KnownFolders& folders, const platform::Clock& clock)
      : rollback(folders), signed_manifests(clock) {}

  RollbackStore rollback;
  SignedManifestCache signed_manifests;
};

}  // namespace ql::runtime
