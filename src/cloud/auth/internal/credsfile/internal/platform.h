// What the paths of the well-known files take from the platform they run on. Pure; any thread.
#pragma once

namespace cloud::auth::internal::credsfile::internal {

// The separator that joins the folders of a path: '\\' on Windows, '/' elsewhere.
char PathSeparator();

}  // namespace cloud::auth::internal::credsfile::internal
