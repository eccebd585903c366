-- Measurement 8c's yardstick: the fleet report's figures for the whole history on the history
-- server, written by hand as fast as psql can have PostgreSQL work them out. The same figures as
-- `vantor-updater history report --json --server`, as fleetreport.sql has them for the file: every
-- row an attempt; ok, failed, left as it was (current, older-package), unfinished (none reach the
-- server); the first-pass yield over each unit's first attempt that needed an update, credited to
-- that attempt's station and operator; the median time of the successes; per local day (the
-- session's time zone); the failures; each unit's latest firmware and the release that installed
-- it. The rows are read once into a temporary table and every figure is summed from it.
CREATE TEMP TABLE r AS
SELECT uid, started, to_char(started, 'YYYY-MM-DD') AS day, serial,
       coalesce(station, '') AS station, coalesce(operator, '') AS operator, state,
       duration_ms, code, message, model,
       coalesce(firmware_after, CASE WHEN state = 'ok' THEN build_version
                                     ELSE firmware_before END) AS firmware,
       CASE WHEN state = 'ok' THEN release_sha256 END AS firmware_release,
       state = 'ok' AS ok, state IN ('current', 'older-package') AS skipped
FROM updates;

-- Each unit's first attempt that needed an update.
CREATE TEMP TABLE firsts AS
SELECT DISTINCT ON (serial) serial, station, operator, ok FROM r
WHERE serial <> '' AND NOT skipped ORDER BY serial, started, uid;

-- Totals.
SELECT count(*), count(DISTINCT nullif(serial, '')), count(*) FILTER (WHERE ok),
       count(*) FILTER (WHERE NOT ok AND NOT skipped), count(*) FILTER (WHERE skipped), 0,
       (SELECT count(*) FROM firsts), (SELECT count(*) FILTER (WHERE ok) FROM firsts),
       percentile_cont(0.5) WITHIN GROUP (ORDER BY duration_ms) FILTER (WHERE ok)
FROM r;

-- Per station and per operator: the counts, the first attempts, the median of the successes.
SELECT c.k, c.attempts, c.units, c.ok, c.failed, c.skipped, 0, coalesce(f.units, 0),
       coalesce(f.first_ok, 0), c.median
FROM (SELECT station AS k, count(*) AS attempts, count(DISTINCT nullif(serial, '')) AS units,
             count(*) FILTER (WHERE ok) AS ok,
             count(*) FILTER (WHERE NOT ok AND NOT skipped) AS failed,
             count(*) FILTER (WHERE skipped) AS skipped,
             percentile_cont(0.5) WITHIN GROUP (ORDER BY duration_ms) FILTER (WHERE ok) AS median
      FROM r GROUP BY station) c
LEFT JOIN (SELECT station AS k, count(*) AS units, count(*) FILTER (WHERE ok) AS first_ok
           FROM firsts GROUP BY station) f ON f.k = c.k
ORDER BY c.attempts DESC, c.k;

SELECT c.k, c.attempts, c.units, c.ok, c.failed, c.skipped, 0, coalesce(f.units, 0),
       coalesce(f.first_ok, 0), c.median
FROM (SELECT operator AS k, count(*) AS attempts, count(DISTINCT nullif(serial, '')) AS units,
             count(*) FILTER (WHERE ok) AS ok,
             count(*) FILTER (WHERE NOT ok AND NOT skipped) AS failed,
             count(*) FILTER (WHERE skipped) AS skipped,
             percentile_cont(0.5) WITHIN GROUP (ORDER BY duration_ms) FILTER (WHERE ok) AS median
      FROM r GROUP BY operator) c
LEFT JOIN (SELECT operator AS k, count(*) AS units, count(*) FILTER (WHERE ok) AS first_ok
           FROM firsts GROUP BY operator) f ON f.k = c.k
ORDER BY c.attempts DESC, c.k;

-- Per login role that sent the rows.
SELECT login_role, count(*) FROM updates GROUP BY login_role ORDER BY count(*) DESC, login_role;

-- Per local day.
SELECT day, count(*), count(*) FILTER (WHERE ok), count(*) FILTER (WHERE NOT ok AND NOT skipped),
       count(*) FILTER (WHERE skipped), 0
FROM r GROUP BY day ORDER BY day;

-- The failures.
SELECT state, code, message, count(*) AS n FROM r WHERE NOT ok AND NOT skipped
GROUP BY state, code, message ORDER BY n DESC, code IS NULL, code, message IS NULL, message, state;

-- Each unit's latest firmware and the release that installed it.
SELECT model, firmware, firmware_release, count(*) AS units
FROM (SELECT DISTINCT ON (serial) model, firmware, firmware_release FROM r WHERE serial <> ''
      ORDER BY serial, model IS NULL, started DESC, uid DESC) latest
GROUP BY model, firmware, firmware_release
ORDER BY model IS NULL, model, units DESC, firmware IS NULL, firmware, firmware_release IS NULL,
         firmware_release;
