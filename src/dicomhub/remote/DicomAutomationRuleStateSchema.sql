-- What the pull rules learned about a source's studies between runs, as a new file gets
-- it; the store records the version it built in PRAGMA user_version, and a change to a
-- table goes in with a numbered upgrade step for the files already in use.

-- An instance of a source's study whose SOP Instance UID the hub retains under another
-- study: pulled once, its copy quarantined, and not pulled again while the hub's copy is
-- the one it conflicted with.
CREATE TABLE IF NOT EXISTS automation_known_conflicts (
    source_ae_title TEXT NOT NULL COLLATE NOCASE,
    study_instance_uid TEXT NOT NULL COLLATE NOCASE,
    sop_instance_uid TEXT NOT NULL COLLATE NOCASE,
    retained_content_sha256 TEXT NOT NULL COLLATE NOCASE,
    incoming_content_sha256 TEXT NULL,
    quarantine_path TEXT NULL,
    first_seen_utc TEXT NOT NULL,
    last_seen_utc TEXT NOT NULL,
    PRIMARY KEY (source_ae_title, study_instance_uid, sop_instance_uid)
);

-- A source's study that a rule found complete in the hub: the instances whose files the
-- hub holds under the study, with the known conflicts of the study (their SOP Instance
-- UIDs, space-separated, in known_conflict_sop_instance_uids), reached the number of
-- instances the source reported. Kept with the study's own marks on the source then: while
-- the source reports the same number of instances and the same date and time, the hub still
-- holds as many files, each conflict still stands, and the record is younger than the
-- runner's bound on it (recorded_utc), the study is not listed again. Added in version 2;
-- the conflicts column in version 3.
CREATE TABLE IF NOT EXISTS automation_complete_studies (
    source_ae_title TEXT NOT NULL COLLATE NOCASE,
    study_instance_uid TEXT NOT NULL COLLATE NOCASE,
    instance_count INTEGER NOT NULL,
    retained_count INTEGER NOT NULL,
    study_date TEXT NULL,
    study_time TEXT NULL,
    recorded_utc TEXT NOT NULL,
    known_conflict_sop_instance_uids TEXT NULL,
    PRIMARY KEY (source_ae_title, study_instance_uid)
);
