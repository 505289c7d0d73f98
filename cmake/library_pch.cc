// The translation unit of the libraries that compile the product libraries' precompiled headers
// (halvane_library_pch in halvane.cmake); it defines nothing.
