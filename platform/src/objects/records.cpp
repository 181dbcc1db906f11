// Export records, publication audit records and image markups.

#include "platform/records.h"

#include "internal/core.h"
#include "internal/objects.h"
#include "internal/platform_objects.h"
#include "internal/service_markpoint.h"
#include "persistence/internal.h"
#include "platform/error_store.h"
#include "platform/markpoint.h"

#include <cstring>

namespace pi = platform_internal;
namespace pom = pom_internal;

namespace {

const char* kExport = "IxarExportRecord";
const char* kPublication = "PublicationAuditRecord";
const char* kMarkup = "ImageMarkup";

POMObject* make_export() { return new IxarExportRecord; }
POMObject* make_publication() { return new PublicationAuditRecord; }

status_t find_records(const char* call, const char* cls, const char* attr, tag_t object, TagList& out) {
    out.clear();
    if (pi::fault_fails(call, object)) return status_t::NOT_OK;
    if (!object) return status_t::OK;
    std::vector<tag_t> hits;
    if (pi::objects_with_tag(cls, attr, object, &hits)) return status_t::NOT_OK;
    for (tag_t t : hits) out.add(t);
    return status_t::OK;
}

}  // namespace

namespace platform_internal {

int records_database_opened() {
    auto& f = pom::state().factories;
    if (!f.count(kExport)) f[kExport] = make_export;
    if (!f.count(kPublication)) f[kPublication] = make_publication;
    if (int rc = define_service_class(kExport, "POM_object",
                                      {{"exported_object", 4, 0}, {"target_site", 4, 0}, {"export_date", 3, 0}}))
        return rc;
    if (int rc = define_service_class(kPublication, "POM_object",
                                      {{"published_object", 4, 0}, {"publication_date", 3, 0}, {"user_name", 1, 64}}))
        return rc;
    if (int rc = define_service_class("IxarArchiveRecord", "POM_object",
                                      {{"archived_object", 4, 0}, {"archive_info", 1, 240}, {"archive_date", 3, 0}}))
        return rc;
    return define_service_class(kMarkup, "POM_application_object", {{"markup_of", 4, 0}, {"markup_text", 1, 240}});
}

}  // namespace platform_internal

IxarExportRecord::IxarExportRecord() {
    pi::bind_holder(object_, kExport, "exported_object", this);
    pi::bind_holder(site_, kExport, "target_site", this);
    pi::bind_holder(date_, kExport, "export_date", this);
}
IxarExportRecord::~IxarExportRecord() = default;
const char* IxarExportRecord::className() const { return kExport; }
int IxarExportRecord::areYouA(const char* cls) const {
    return (cls && std::strcmp(cls, kExport) == 0) || POMObject::areYouA(cls);
}
status_t IxarExportRecord::find(tag_t object, TagList& records) {
    return find_records("IxarExportRecord::find", kExport, "exported_object", object, records);
}
tag_t IxarExportRecord::exportedObject() const { return object_.getValue(); }
tag_t IxarExportRecord::targetSite() const { return site_.getValue(); }
status_t IxarExportRecord::askLastExportDate(date_s& out) const {
    out = date_s{};
    if (pi::fault_fails("IxarExportRecord::askLastExportDate", tag())) return status_t::NOT_OK;
    out = date_.getValue();
    return status_t::OK;
}
status_t IxarExportRecord::setTargets(tag_t object, tag_t site) {
    return object_.assign(object).ok() && site_.assign(site).ok() ? status_t::OK : status_t::NOT_OK;
}
status_t IxarExportRecord::setLastExportDate(date_s when) { return date_.assign(when); }

PublicationAuditRecord::PublicationAuditRecord() { pi::bind_holder(object_, kPublication, "published_object", this); }
PublicationAuditRecord::~PublicationAuditRecord() = default;
const char* PublicationAuditRecord::className() const { return kPublication; }
int PublicationAuditRecord::areYouA(const char* cls) const {
    return (cls && std::strcmp(cls, kPublication) == 0) || POMObject::areYouA(cls);
}
status_t PublicationAuditRecord::find(tag_t object, TagList& records) {
    return find_records("PublicationAuditRecord::find", kPublication, "published_object", object, records);
}
tag_t PublicationAuditRecord::publishedObject() const { return object_.getValue(); }

extern "C" int DMI__destroy_image_markup(tag_t object) {
    if (int rc = pi::fault_rc("DMI__destroy_image_markup", object)) return rc;
    if (!object) { ERROR_store(3, POM_null_tag); return POM_null_tag; }
    std::vector<tag_t> markups;
    if (int rc = pi::objects_with_tag(kMarkup, "markup_of", object, &markups)) return rc;
    pi::log_call("records", "destroy image markup " + std::to_string(object) + " " + std::to_string(markups.size()));
    if (markups.empty()) return 0;
    pi::ServiceMarkpoint mark;
    if (!mark.placed()) return pi::last_code_or_internal();
    for (tag_t m : markups)
        if (int rc = Tag(m).destroy()) return rc;
    return mark.forget();
}
