// libzip, opened on first use. libzip depends on libcrypto (and libbz2), so
// linking it would load OpenSSL at every start of the programs; only the
// commands that read an archive need it. As for libcurl
// (http/curl_loader_linux.cpp), the core does not link the library but
// defines the libzip functions it calls, each forwarding to the real one in
// libzip.so.4; zip.h declares them, so the compiler checks every signature.
//
// When libzip cannot be opened, zip_open and zip_source_buffer_create fail,
// and the error texts the readers show say that the library is missing.
#include <zip.h>

#include "platform/shared_library.h"

namespace {

constexpr const char* kUnavailable = "libzip (libzip.so.4) could not be loaded";

struct ZipApi {
  decltype(&zip_open) open = nullptr;
  decltype(&zip_open_from_source) openFromSource = nullptr;
  decltype(&zip_discard) discard = nullptr;
  decltype(&zip_source_buffer_create) sourceBufferCreate = nullptr;
  decltype(&zip_source_free) sourceFree = nullptr;
  decltype(&zip_error_init) errorInit = nullptr;
  decltype(&zip_error_init_with_code) errorInitWithCode = nullptr;
  decltype(&zip_error_fini) errorFini = nullptr;
  decltype(&zip_error_strerror) errorStrerror = nullptr;
  decltype(&zip_strerror) strerror = nullptr;
  decltype(&zip_file_strerror) fileStrerror = nullptr;
  decltype(&zip_get_num_entries) getNumEntries = nullptr;
  decltype(&zip_get_name) getName = nullptr;
  decltype(&zip_stat_init) statInit = nullptr;
  decltype(&zip_stat_index) statIndex = nullptr;
  decltype(&zip_file_get_external_attributes) fileGetExternalAttributes = nullptr;
  decltype(&zip_file_extra_fields_count_by_id) fileExtraFieldsCountByID = nullptr;
  decltype(&zip_fopen_index) fopenIndex = nullptr;
  decltype(&zip_fread) fread = nullptr;
  decltype(&zip_fclose) fclose = nullptr;
};

const ZipApi* api() {
  return velkor::platform::loadOnce<ZipApi>("libzip.so.4", [](velkor::platform::SharedLibrary& lib, ZipApi& a) {
    lib.bind(a.open, "zip_open")
        .bind(a.openFromSource, "zip_open_from_source")
        .bind(a.discard, "zip_discard")
        .bind(a.sourceBufferCreate, "zip_source_buffer_create")
        .bind(a.sourceFree, "zip_source_free")
        .bind(a.errorInit, "zip_error_init")
        .bind(a.errorInitWithCode, "zip_error_init_with_code")
        .bind(a.errorFini, "zip_error_fini")
        .bind(a.errorStrerror, "zip_error_strerror")
        .bind(a.strerror, "zip_strerror")
        .bind(a.fileStrerror, "zip_file_strerror")
        .bind(a.getNumEntries, "zip_get_num_entries")
        .bind(a.getName, "zip_get_name")
        .bind(a.statInit, "zip_stat_init")
        .bind(a.statIndex, "zip_stat_index")
        .bind(a.fileGetExternalAttributes, "zip_file_get_external_attributes")
        .bind(a.fileExtraFieldsCountByID, "zip_file_extra_fields_count_by_id")
        .bind(a.fopenIndex, "zip_fopen_index")
        .bind(a.fread, "zip_fread")
        .bind(a.fclose, "zip_fclose");
  });
}

}  // namespace

extern "C" {

zip_t* zip_open(const char* path, int flags, int* errorp) {
  if (const ZipApi* a = api()) return a->open(path, flags, errorp);
  if (errorp != nullptr) *errorp = ZIP_ER_INTERNAL;
  return nullptr;
}

zip_source_t* zip_source_buffer_create(const void* data, zip_uint64_t len, int freep, zip_error_t* error) {
  const ZipApi* a = api();
  return a != nullptr ? a->sourceBufferCreate(data, len, freep, error) : nullptr;
}

// An error record is filled by hand when the library is missing, so that
// zip_error_strerror can say so.
void zip_error_init(zip_error_t* error) {
  if (const ZipApi* a = api()) return a->errorInit(error);
  *error = zip_error_t{ZIP_ER_OK, 0, nullptr};
}

void zip_error_init_with_code(zip_error_t* error, int code) {
  if (const ZipApi* a = api()) return a->errorInitWithCode(error, code);
  *error = zip_error_t{code, 0, nullptr};
}

void zip_error_fini(zip_error_t* error) {
  if (const ZipApi* a = api()) a->errorFini(error);
}

const char* zip_error_strerror(zip_error_t* error) {
  const ZipApi* a = api();
  return a != nullptr ? a->errorStrerror(error) : kUnavailable;
}

void zip_source_free(zip_source_t* source) {
  if (const ZipApi* a = api()) a->sourceFree(source);
}

// The rest are only ever given an archive, source or file that the library
// made, so it is loaded when they run.
zip_t* zip_open_from_source(zip_source_t* source, int flags, zip_error_t* error) {
  return api()->openFromSource(source, flags, error);
}

void zip_discard(zip_t* archive) { api()->discard(archive); }

const char* zip_strerror(zip_t* archive) { return api()->strerror(archive); }

const char* zip_file_strerror(zip_file_t* file) { return api()->fileStrerror(file); }

zip_int64_t zip_get_num_entries(zip_t* archive, zip_flags_t flags) { return api()->getNumEntries(archive, flags); }

const char* zip_get_name(zip_t* archive, zip_uint64_t index, zip_flags_t flags) {
  return api()->getName(archive, index, flags);
}

void zip_stat_init(zip_stat_t* st) {
  if (const ZipApi* a = api()) return a->statInit(st);
  *st = zip_stat_t{};
}

int zip_stat_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t* st) {
  return api()->statIndex(archive, index, flags, st);
}

int zip_file_get_external_attributes(zip_t* archive, zip_uint64_t index, zip_flags_t flags, zip_uint8_t* opsys,
                                     zip_uint32_t* attributes) {
  return api()->fileGetExternalAttributes(archive, index, flags, opsys, attributes);
}

zip_int16_t zip_file_extra_fields_count_by_id(zip_t* archive, zip_uint64_t index, zip_uint16_t id, zip_flags_t flags) {
  return api()->fileExtraFieldsCountByID(archive, index, id, flags);
}

zip_file_t* zip_fopen_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags) {
  return api()->fopenIndex(archive, index, flags);
}

zip_int64_t zip_fread(zip_file_t* file, void* buf, zip_uint64_t len) { return api()->fread(file, buf, len); }

int zip_fclose(zip_file_t* file) { return api()->fclose(file); }

}  // extern "C"
