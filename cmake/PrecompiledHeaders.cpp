// The source of the targets that hold the tree's precompiled headers (cmake/TavrenTargets.cmake,
// tavren_precompiled_headers); it compiles to nothing.
