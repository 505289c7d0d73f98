/*
 * Converts bucket records both ways between the JSON API's raw form and the client's plain
 * structs. Reading goes through newBucket, which hands each optional sub-record to a small
 * converter as a borrowed pointer, null when absent. Writing goes through the two toRawBucket
 * overloads: the one for BucketAttrs mostly leaves out what is unset, while the one for
 * BucketAttrsToUpdate must also tell "unchanged" from "set to zero" and "removed", which it does
 * with ForceSendFields and NullFields. Label edits gather in a BucketAttrsToUpdate before that
 * conversion. Bucket preconditions are checked and then set on a request separately, by
 * applyBucketConds.
 */
#include "cloud/storage/bucket.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "base/format.h"
#include "base/saturate.h"

namespace cloud::storage {
namespace walltime = platform::walltime;

namespace {

// A full date "2006-01-02" as midnight UTC; the zero time for anything else.
Time parseDateOrZero(std::string_view text) {
  // The length test comes first, so the fixed indexes here and in the loop below stay inside the
  // text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return {};
  int fields[3] = {0, 0, 0};
  // Start and length of year, month and day: in "2024-03-05" they cover "2024", "03" and "05",
  // giving 2024, 3 and 5.
  const std::pair<std::size_t, std::size_t> spans[3] = {{0, 4}, {5, 2}, {8, 2}};
  for (int i = 0; i < 3; ++i) {
    for (std::size_t j = spans[i].first; j < spans[i].first + spans[i].second; ++j) {
      if (text[j] < '0' || text[j] > '9') return {};
      fields[i] = fields[i] * 10 + (text[j] - '0');
    }
  }
  // Only digits have been checked so far; numbers that FromCivil refuses end as the zero time too.
  base::Result<Time> t = Time::FromCivil(fields[0], fields[1], fields[2], 0, 0, 0);
  return t ? *t : Time{};
}

// The calendar date of `t` in its own zone, as a full date.
std::string formatDate(const Time& t) {
  char buf[16];
  // A four-digit year makes 10 characters plus the terminator, which fits; snprintf cuts off
  // anything beyond the buffer.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.Year(), t.Month(), t.Day());
  return buf;
}

std::vector<CORS> toCORS(const std::vector<raw::BucketCors>& rc) {
  std::vector<CORS> out;
  out.reserve(rc.size());
  for (const raw::BucketCors& c : rc) {
    out.push_back({.MaxAge = base::WholeSecondsToDuration(c.MaxAgeSeconds),
                   .Methods = c.Method,
                   .Origins = c.Origin,
                   .ResponseHeaders = c.ResponseHeader});
  }
  return out;
}

std::vector<raw::BucketCors> toRawCORS(const std::vector<CORS>& c) {
  std::vector<raw::BucketCors> out;
  out.reserve(c.size());
  for (const CORS& v : c) {
    raw::BucketCors& rc = out.emplace_back();
    // Fractions of a second are dropped, so a MaxAge of 1.5 s is sent as 1.
    rc.MaxAgeSeconds = wholeSeconds(v.MaxAge);
    rc.Method = v.Methods;
    rc.Origin = v.Origins;
    rc.ResponseHeader = v.ResponseHeaders;
  }
  return out;
}

// Never returns Unspecified: both "unspecified" and "inherited" become Inherited, so a bucket read
// with the older word is written back as "inherited". A null configuration and an unrecognized
// word both give Unknown.
PublicAccessPrevention toPublicAccessPrevention(const raw::BucketIamConfiguration* ic) {
  if (ic == nullptr) return PublicAccessPrevention::Unknown;
  if (ic->PublicAccessPrevention == "enforced") return PublicAccessPrevention::Enforced;
  if (ic->PublicAccessPrevention == "inherited" || ic->PublicAccessPrevention == "unspecified") {
    return PublicAccessPrevention::Inherited;
  }
  return PublicAccessPrevention::Unknown;
}

// The match is exact, including case. Unknown turns into an empty text in String, so an
// unrecognized name is not echoed back when the attributes are written.
RPO toRPO(std::string_view name) {
  if (name == "DEFAULT") return RPO::Default;
  if (name == "ASYNC_TURBO") return RPO::AsyncTurbo;
  return RPO::Unknown;
}

// Lends a pointer into the optional, or null when it is empty. The pointer is valid only while
// that optional lives and keeps its value, so callers use it at once and do not store it.
template <class T>
const T* ptr(const std::optional<T>& v) {
  return v ? &*v : nullptr;
}

// One body serves bucket and object entries, because both raw types name these fields alike.
// ProjectTeam stays absent unless the entry carries one.
template <class Item>
ACLRule toACLRule(const Item& a) {
  ACLRule r{.Entity = a.Entity, .EntityID = a.EntityId, .Role = a.Role, .Domain = a.Domain, .Email = a.Email};
  if (a.ProjectTeam) r.ProjectTeam = ProjectTeam{a.ProjectTeam->ProjectNumber, a.ProjectTeam->Team};
  return r;
}

// Copies only the entity and the role. EntityID, Domain, Email and ProjectTeam, which toACLRule
// fills from answers, are dropped, so a rule read and written back is not field for field the
// same.
template <class Raw>
std::vector<Raw> toRawACL(const std::vector<ACLRule>& rules) {
  std::vector<Raw> out;
  out.reserve(rules.size());
  for (const ACLRule& r : rules) {
    Raw& a = out.emplace_back();
    a.Entity = r.Entity;
    a.Role = r.Role;
  }
  return out;
}

}  // namespace

std::string String(PublicAccessPrevention p) {
  switch (p) {
    case PublicAccessPrevention::Unspecified:
    case PublicAccessPrevention::Inherited:
      return "inherited";
    case PublicAccessPrevention::Enforced:
      return "enforced";
    // Covers Unknown and also any number cast to the enumeration that has no name.
    default:
      return "";
  }
}

std::string String(RPO r) {
  switch (r) {
    case RPO::Default:
      return "DEFAULT";
    case RPO::AsyncTurbo:
      return "ASYNC_TURBO";
    default:
      return "";
  }
}

Time parseTimeOrZero(std::string_view text) {
  if (text.empty()) return {};
  base::Result<Time> t = walltime::ParseRFC3339(text);
  return t ? *t : Time{};
}

// Truncation means 1999 ms gives 1 and -1500 ms gives -1.
std::int64_t wholeSeconds(base::Duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

std::vector<ACLRule> toBucketACLRules(const std::vector<raw::BucketAccessControl>& items) {
  std::vector<ACLRule> out;
  out.reserve(items.size());
  for (const auto& a : items) out.push_back(toACLRule(a));
  return out;
}

std::vector<ACLRule> toObjectACLRules(const std::vector<raw::ObjectAccessControl>& items) {
  std::vector<ACLRule> out;
  out.reserve(items.size());
  for (const auto& a : items) out.push_back(toACLRule(a));
  return out;
}

std::vector<raw::BucketAccessControl> toRawBucketACL(const std::vector<ACLRule>& rules) {
  return toRawACL<raw::BucketAccessControl>(rules);
}

std::vector<raw::ObjectAccessControl> toRawObjectACL(const std::vector<ACLRule>& rules) {
  return toRawACL<raw::ObjectAccessControl>(rules);
}

// Has three outcomes: a policy, a success holding no policy (null record or empty effective time),
// and the parse error. Callers must test the result before looking at the optional inside it.
base::Result<std::optional<RetentionPolicy>> toRetentionPolicy(const raw::BucketRetentionPolicy* rp) {
  if (rp == nullptr || rp->EffectiveTime.empty()) return std::optional<RetentionPolicy>();
  base::Result<Time> t = walltime::ParseRFC3339(rp->EffectiveTime);
  if (!t) return base::Fail(t.error());
  return std::optional<RetentionPolicy>(RetentionPolicy{
      .RetentionPeriod = base::WholeSecondsToDuration(rp->RetentionPeriod), .EffectiveTime = *t, .IsLocked = rp->IsLocked});
}

// A null record gives no rules. Each raw rule yields exactly one rule in the same order, even when
// its action or condition is absent.
Lifecycle toLifecycle(const raw::BucketLifecycle* rl) {
  Lifecycle l;
  if (rl == nullptr) return l;
  l.Rules.reserve(rl->Rule.size());
  for (const raw::BucketLifecycleRule& rr : rl->Rule) {
    LifecycleRule& r = l.Rules.emplace_back();
    if (rr.Action) r.Action = {.Type = rr.Action->Type, .StorageClass = rr.Action->StorageClass};
    // The rule is already in the list, so skipping here keeps it with a default condition.
    if (!rr.Condition) continue;
    const raw::BucketLifecycleRuleCondition& rc = *rr.Condition;
    LifecycleCondition& c = r.Condition;
    c.DaysSinceCustomTime = rc.DaysSinceCustomTime;
    c.DaysSinceNoncurrentTime = rc.DaysSinceNoncurrentTime;
    c.MatchesPrefix = rc.MatchesPrefix;
    c.MatchesStorageClasses = rc.MatchesStorageClass;
    c.MatchesSuffix = rc.MatchesSuffix;
    c.NumNewerVersions = rc.NumNewerVersions;
    // Age is optional because 0 has a meaning of its own: absent gives AgeInDays 0 and AllObjects
    // false, 0 gives 0 and true, 30 gives 30 and false. Without AllObjects the first two would
    // look the same.
    if (rc.Age) {
      c.AgeInDays = *rc.Age;
      c.AllObjects = *rc.Age == 0;
    }
    // Three states: an absent flag leaves the default LiveAndArchived.
    if (rc.IsLive) c.Liveness = *rc.IsLive ? Liveness::Live : Liveness::Archived;
    c.CreatedBefore = parseDateOrZero(rc.CreatedBefore);
    c.CustomTimeBefore = parseDateOrZero(rc.CustomTimeBefore);
    c.NoncurrentTimeBefore = parseDateOrZero(rc.NoncurrentTimeBefore);
  }
  return l;
}

// The reverse of toLifecycle. Each rule gets both an action and a condition record, even if all
// their fields are defaults, and zero or empty fields stand for conditions not set.
raw::BucketLifecycle toRawLifecycle(const Lifecycle& l) {
  raw::BucketLifecycle rl;
  // An empty list is sent, so that a patch clears the bucket's rules.
  if (l.Rules.empty()) rl.ForceSendFields = {"Rule"};
  rl.Rule.reserve(l.Rules.size());
  for (const LifecycleRule& r : l.Rules) {
    raw::BucketLifecycleRule& rr = rl.Rule.emplace_back();
    rr.Action.emplace();
    rr.Action->Type = r.Action.Type;
    rr.Action->StorageClass = r.Action.StorageClass;
    raw::BucketLifecycleRuleCondition& rc = rr.Condition.emplace();
    const LifecycleCondition& c = r.Condition;
    rc.DaysSinceCustomTime = c.DaysSinceCustomTime;
    rc.DaysSinceNoncurrentTime = c.DaysSinceNoncurrentTime;
    rc.MatchesPrefix = c.MatchesPrefix;
    rc.MatchesStorageClass = c.MatchesStorageClasses;
    rc.MatchesSuffix = c.MatchesSuffix;
    rc.NumNewerVersions = c.NumNewerVersions;
    // AllObjects takes precedence over AgeInDays: with AllObjects true and AgeInDays 30, the age
    // sent is 0. That 0 has to be forced, or it would pass for an age not set. Without AllObjects,
    // an AgeInDays of 0 or less sends no age.
    if (c.AllObjects) {
      rc.Age = 0;
      rc.ForceSendFields.push_back("Age");
    } else if (c.AgeInDays > 0) {
      rc.Age = c.AgeInDays;
    }
    switch (c.Liveness) {
      case Liveness::Live:
        rc.IsLive = true;
        break;
      case Liveness::Archived:
        rc.IsLive = false;
        break;
      // LiveAndArchived leaves IsLive unset, since either boolean would narrow the rule to one
      // kind of version.
      default:
        break;
    }
    // The zero time means no date. The date is taken in the time's own zone: 23:30 on 5 March at
    // UTC-5 is sent as the 5th, though it is already the 6th in UTC. Reading it back gives
    // midnight UTC of the 5th, so the time of day and zone do not survive.
    if (!c.CreatedBefore.IsZero()) rc.CreatedBefore = formatDate(c.CreatedBefore);
    if (!c.CustomTimeBefore.IsZero()) rc.CustomTimeBefore = formatDate(c.CustomTimeBefore);
    if (!c.NoncurrentTimeBefore.IsZero()) rc.NoncurrentTimeBefore = formatDate(c.NoncurrentTimeBefore);
  }
  return rl;
}

BucketPolicyOnly toBucketPolicyOnly(const raw::BucketIamConfiguration* ic) {
  // LockedTime is reported only while the setting is enabled; a disabled record gives the same
  // value as an absent one.
  if (ic == nullptr || !ic->BucketPolicyOnly || !ic->BucketPolicyOnly->Enabled) return {};
  return {.Enabled = true, .LockedTime = parseTimeOrZero(ic->BucketPolicyOnly->LockedTime)};
}

UniformBucketLevelAccess toUniformBucketLevelAccess(const raw::BucketIamConfiguration* ic) {
  if (ic == nullptr || !ic->UniformBucketLevelAccess || !ic->UniformBucketLevelAccess->Enabled) return {};
  return {.Enabled = true, .LockedTime = parseTimeOrZero(ic->UniformBucketLevelAccess->LockedTime)};
}

std::optional<Autoclass> toAutoclassFromRaw(const raw::BucketAutoclass* a) {
  // An empty toggle time counts as no Autoclass at all, whatever Enabled says. A toggle time that
  // is present but does not parse still yields a value, with a zero ToggleTime.
  if (a == nullptr || a->ToggleTime.empty()) return std::nullopt;
  return Autoclass{.Enabled = a->Enabled,
                   .ToggleTime = parseTimeOrZero(a->ToggleTime),
                   .TerminalStorageClass = a->TerminalStorageClass,
                   .TerminalStorageClassUpdateTime = parseTimeOrZero(a->TerminalStorageClassUpdateTime)};
}

std::optional<SoftDeletePolicy> toSoftDeletePolicyFromRaw(const raw::BucketSoftDeletePolicy* p) {
  if (p == nullptr) return std::nullopt;
  return SoftDeletePolicy{.EffectiveTime = parseTimeOrZero(p->EffectiveTime),
                          .RetentionDuration = base::WholeSecondsToDuration(p->RetentionDurationSeconds)};
}

base::Result<std::optional<BucketAttrs>> newBucket(const raw::Bucket* b) {
  if (b == nullptr) return std::optional<BucketAttrs>();
  // Converted first because it is the one step that can fail; the error returns before any other
  // attribute is built.
  base::Result<std::optional<RetentionPolicy>> rp = toRetentionPolicy(ptr(b->RetentionPolicy));
  if (!rp) return base::Fail(rp.error());
  // May be null; the three converters that take it each handle that.
  const raw::BucketIamConfiguration* ic = ptr(b->IamConfiguration);
  BucketAttrs a;
  a.Name = b->Name;
  a.ACL = toBucketACLRules(b->Acl);
  a.BucketPolicyOnly = toBucketPolicyOnly(ic);
  a.UniformBucketLevelAccess = toUniformBucketLevelAccess(ic);
  a.PublicAccessPrevention = toPublicAccessPrevention(ic);
  a.DefaultObjectACL = toObjectACLRules(b->DefaultObjectAcl);
  a.DefaultEventBasedHold = b->DefaultEventBasedHold;
  a.Location = b->Location;
  if (b->CustomPlacementConfig) a.CustomPlacementConfig = {b->CustomPlacementConfig->DataLocations};
  a.MetaGeneration = b->Metageneration;
  a.StorageClass = b->StorageClass;
  a.Created = parseTimeOrZero(b->TimeCreated);
  a.Updated = parseTimeOrZero(b->Updated);
  // An absent block reads as false, the same as a block that says false.
  a.VersioningEnabled = b->Versioning && b->Versioning->Enabled;
  a.Labels = b->Labels;
  a.RequesterPays = b->Billing && b->Billing->RequesterPays;
  a.Lifecycle = toLifecycle(ptr(b->Lifecycle));
  // Moves the inner optional, so a bucket without a policy leaves the attribute absent.
  a.RetentionPolicy = std::move(*rp);
  a.CORS = toCORS(b->Cors);
  if (b->Encryption) a.Encryption = BucketEncryption{b->Encryption->DefaultKmsKeyName};
  if (b->Logging) a.Logging = BucketLogging{b->Logging->LogBucket, b->Logging->LogObjectPrefix};
  if (b->Website) a.Website = BucketWebsite{b->Website->MainPageSuffix, b->Website->NotFoundPage};
  a.Etag = b->Etag;
  a.LocationType = b->LocationType;
  a.ProjectNumber = b->ProjectNumber;
  a.RPO = toRPO(b->Rpo);
  a.Autoclass = toAutoclassFromRaw(ptr(b->Autoclass));
  if (b->ObjectRetention) a.ObjectRetentionMode = b->ObjectRetention->Mode;
  a.SoftDeletePolicy = toSoftDeletePolicyFromRaw(ptr(b->SoftDeletePolicy));
  if (b->HierarchicalNamespace) a.HierarchicalNamespace = HierarchicalNamespace{b->HierarchicalNamespace->Enabled};
  return std::optional<BucketAttrs>(std::move(a));
}

// Values that newBucket reports, such as Created, Updated, Etag, MetaGeneration, and the
// effective, locked and toggle times, are not copied into the body.
raw::Bucket toRawBucket(const BucketAttrs& b) {
  raw::Bucket rb;
  rb.Name = b.Name;
  rb.Location = b.Location;
  rb.StorageClass = b.StorageClass;
  rb.Acl = toRawBucketACL(b.ACL);
  rb.DefaultObjectAcl = toRawObjectACL(b.DefaultObjectACL);
  // The record is created only for true; false sends no versioning block, and RequesterPays below
  // works the same way.
  if (b.VersioningEnabled) rb.Versioning.emplace().Enabled = true;
  if (!b.Labels.empty()) rb.Labels = b.Labels;
  if (b.RequesterPays) rb.Billing.emplace().RequesterPays = true;
  // Set even without rules, in which case toRawLifecycle marks the empty rule list for sending.
  rb.Lifecycle = toRawLifecycle(b.Lifecycle);
  if (b.RetentionPolicy) {
    rb.RetentionPolicy.emplace().RetentionPeriod = wholeSeconds(b.RetentionPolicy->RetentionPeriod);
  }
  rb.Cors = toRawCORS(b.CORS);
  if (b.Encryption) rb.Encryption.emplace().DefaultKmsKeyName = b.Encryption->DefaultKMSKeyName;
  if (b.Logging) {
    raw::BucketLogging& l = rb.Logging.emplace();
    l.LogBucket = b.Logging->LogBucket;
    l.LogObjectPrefix = b.Logging->LogObjectPrefix;
  }
  if (b.Website) {
    raw::BucketWebsite& w = rb.Website.emplace();
    w.MainPageSuffix = b.Website->MainPageSuffix;
    w.NotFoundPage = b.Website->NotFoundPage;
  }
  if (b.CustomPlacementConfig) {
    rb.CustomPlacementConfig.emplace().DataLocations = b.CustomPlacementConfig->DataLocations;
  }
  if (b.HierarchicalNamespace) rb.HierarchicalNamespace.emplace().Enabled = b.HierarchicalNamespace->Enabled;
  // Either form turns on the same flag; the older BucketPolicyOnly block is never written.
  const bool uniform = b.UniformBucketLevelAccess.Enabled || b.BucketPolicyOnly.Enabled;
  // The block is created only when there is something to put in it. With uniform access on and
  // prevention Unknown, the prevention text is empty.
  if (uniform || b.PublicAccessPrevention != PublicAccessPrevention::Unknown) {
    raw::BucketIamConfiguration& ic = rb.IamConfiguration.emplace();
    if (uniform) ic.UniformBucketLevelAccess.emplace().Enabled = true;
    ic.PublicAccessPrevention = String(b.PublicAccessPrevention);
  }
  rb.Rpo = String(b.RPO);
  if (b.Autoclass) {
    raw::BucketAutoclass& a = rb.Autoclass.emplace();
    a.Enabled = b.Autoclass->Enabled;
    a.TerminalStorageClass = b.Autoclass->TerminalStorageClass;
  }
  if (b.SoftDeletePolicy) {
    raw::BucketSoftDeletePolicy& p = rb.SoftDeletePolicy.emplace();
    p.RetentionDurationSeconds = wholeSeconds(b.SoftDeletePolicy->RetentionDuration);
    // Makes a retention of 0 go out as an explicit 0, where it would otherwise look unset.
    p.ForceSendFields = {"RetentionDurationSeconds"};
  }
  return rb;
}

void BucketAttrsToUpdate::SetLabel(std::string name, std::string value) {
  // The map is created on first use, so an absent one means that no label was set. Setting a name
  // again replaces its earlier value.
  if (!setLabels) setLabels.emplace();
  (*setLabels)[std::move(name)] = std::move(value);
}

void BucketAttrsToUpdate::DeleteLabel(std::string name) {
  // A set keeps a repeated name once, so the patch carries one null entry for each deleted label.
  if (!deleteLabels) deleteLabels.emplace();
  deleteLabels->insert(std::move(name));
}

// A patch has to separate three cases. An absent field is not written; a value that may be false,
// zero or empty is also named in ForceSendFields, so that it is still sent; a removal leaves the
// value out and names the field in NullFields. A new attribute needs the same choice made for it.
raw::Bucket toRawBucket(const BucketAttrsToUpdate& ua) {
  raw::Bucket rb;
  auto force = [&rb](std::string name) { rb.ForceSendFields.push_back(std::move(name)); };
  auto null = [&rb](std::string name) { rb.NullFields.push_back(std::move(name)); };
  if (ua.CORS) {
    rb.Cors = toRawCORS(*ua.CORS);
    // Needed for the present but empty list, which would otherwise be left out and remove nothing.
    force("Cors");
  }
  if (ua.DefaultEventBasedHold) {
    rb.DefaultEventBasedHold = *ua.DefaultEventBasedHold;
    force("DefaultEventBasedHold");
  }
  if (ua.RetentionPolicy) {
    if (ua.RetentionPolicy->RetentionPeriod == base::Duration::zero()) {
      null("RetentionPolicy");
    } else {
      rb.RetentionPolicy.emplace().RetentionPeriod = wholeSeconds(ua.RetentionPolicy->RetentionPeriod);
    }
  }
  if (ua.VersioningEnabled) {
    raw::BucketVersioning& v = rb.Versioning.emplace();
    v.Enabled = *ua.VersioningEnabled;
    // The list belongs to the nested record that holds the field, so that turning versioning off
    // sends an explicit false.
    v.ForceSendFields = {"Enabled"};
  }
  if (ua.RequesterPays) {
    raw::BucketBilling& b = rb.Billing.emplace();
    b.RequesterPays = *ua.RequesterPays;
    b.ForceSendFields = {"RequesterPays"};
  }
  // Both forms set the one uniform-access flag; the newer form, when given, wins.
  auto setUniform = [&rb](bool enabled) {
    // emplace discards any block made before. That is how the second call below overrides the
    // first, and why both calls must come before PublicAccessPrevention is stored: run later, they
    // would wipe it.
    raw::BucketIamConfiguration& ic = rb.IamConfiguration.emplace();
    raw::BucketUniformAccess& u = ic.UniformBucketLevelAccess.emplace();
    u.Enabled = enabled;
    u.ForceSendFields = {"Enabled"};
  };
  if (ua.BucketPolicyOnly) setUniform(ua.BucketPolicyOnly->Enabled);
  if (ua.UniformBucketLevelAccess) setUniform(ua.UniformBucketLevelAccess->Enabled);
  if (ua.PublicAccessPrevention != PublicAccessPrevention::Unknown) {
    // Creates the block only if setUniform has not, so the uniform-access flag set above is kept.
    if (!rb.IamConfiguration) rb.IamConfiguration.emplace();
    rb.IamConfiguration->PublicAccessPrevention = String(ua.PublicAccessPrevention);
  }
  if (ua.Encryption) {
    if (ua.Encryption->DefaultKMSKeyName.empty()) null("Encryption");
    else rb.Encryption.emplace().DefaultKmsKeyName = ua.Encryption->DefaultKMSKeyName;
  }
  if (ua.Lifecycle) {
    rb.Lifecycle = toRawLifecycle(*ua.Lifecycle);
    force("Lifecycle");
  }
  if (ua.Logging) {
    // One non-empty text is enough to keep the block; for example, a bucket name with an empty
    // prefix is sent as a logging block, not as a removal.
    if (ua.Logging->LogBucket.empty() && ua.Logging->LogObjectPrefix.empty()) {
      null("Logging");
    } else {
      raw::BucketLogging& l = rb.Logging.emplace();
      l.LogBucket = ua.Logging->LogBucket;
      l.LogObjectPrefix = ua.Logging->LogObjectPrefix;
    }
  }
  if (ua.Website) {
    if (ua.Website->MainPageSuffix.empty() && ua.Website->NotFoundPage.empty()) {
      null("Website");
    } else {
      raw::BucketWebsite& w = rb.Website.emplace();
      w.MainPageSuffix = ua.Website->MainPageSuffix;
      w.NotFoundPage = ua.Website->NotFoundPage;
    }
  }
  if (ua.Autoclass) {
    raw::BucketAutoclass& a = rb.Autoclass.emplace();
    a.Enabled = ua.Autoclass->Enabled;
    a.TerminalStorageClass = ua.Autoclass->TerminalStorageClass;
    // Lets a patch switch Autoclass off, since a plain false would be taken as unset.
    a.ForceSendFields = {"Enabled"};
    force("Autoclass");
  }
  if (ua.SoftDeletePolicy) {
    if (ua.SoftDeletePolicy->RetentionDuration == base::Duration::zero()) {
      null("SoftDeletePolicy");
    } else {
      raw::BucketSoftDeletePolicy& p = rb.SoftDeletePolicy.emplace();
      p.RetentionDurationSeconds = wholeSeconds(ua.SoftDeletePolicy->RetentionDuration);
      p.ForceSendFields = {"RetentionDurationSeconds"};
    }
  }
  // A predefined list replaces the current one, which the empty list sent beside it clears.
  if (!ua.PredefinedACL.empty()) force("Acl");
  if (!ua.PredefinedDefaultObjectACL.empty()) force("DefaultObjectAcl");
  rb.StorageClass = ua.StorageClass;
  // Unknown becomes an empty text, which leaves the setting unchanged, as an empty StorageClass
  // does.
  rb.Rpo = String(ua.RPO);
  if (ua.setLabels || ua.deleteLabels) {
    if (ua.setLabels) rb.Labels = *ua.setLabels;
    // Deletions travel as null entries under Labels. When only "a" is deleted, the map is empty,
    // so it is forced into the body and "Labels.a" is added to NullFields. When "x" is also set,
    // the map is not empty and needs no forcing.
    if (rb.Labels.empty() && ua.deleteLabels && !ua.deleteLabels->empty()) force("Labels");
    if (ua.deleteLabels) {
      for (const std::string& name : *ua.deleteLabels) null("Labels." + name);
    }
  }
  return rb;
}

// Requires exactly one non-zero field: (0, 0) and (5, 7) fail, (5, 0) and (0, 7) pass. As 0 means
// not set, a condition on metageneration 0 cannot be expressed.
base::Error BucketConditions::validate(std::string_view label) const {
  if (MetagenerationMatch == 0 && MetagenerationNotMatch == 0) {
    return base::Errorf("storage: %s: empty conditions", label);
  }
  if (MetagenerationMatch != 0 && MetagenerationNotMatch != 0) {
    return base::Errorf("storage: %s: multiple conditions specified for metageneration", label);
  }
  return {};
}

// The request is changed only after all checks have passed, so an error leaves its conditions as
// they were.
base::Error applyBucketConds(std::string_view label, const BucketConditions* conds, ConditionedRequest& req) {
  if (conds == nullptr) return {};
  if (base::Error err = conds->validate(label)) return err;
  // Support depends on the kind of request, so it is looked up before a setter is used.
  const CondSetters offered = offeredSetters(req.kind());
  if (conds->MetagenerationMatch != 0) {
    if (!offered.has(CondSetter::IfMetagenerationMatch)) {
      return base::Errorf("storage: %s: ifMetagenerationMatch not supported", label);
    }
    // Validation has left exactly one field non-zero, so this branch and the else branch cover
    // every case and only one condition is set.
    req.setCondition(CondSetter::IfMetagenerationMatch, conds->MetagenerationMatch);
  } else {
    if (!offered.has(CondSetter::IfMetagenerationNotMatch)) {
      return base::Errorf("storage: %s: ifMetagenerationNotMatch not supported", label);
    }
    req.setCondition(CondSetter::IfMetagenerationNotMatch, conds->MetagenerationNotMatch);
  }
  return {};
}

}  // namespace cloud::storage
