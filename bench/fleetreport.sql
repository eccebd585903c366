-- Measurement 8's yardstick: the fleet report's figures for the whole history (no period, every
-- station), written by hand as fast as the sqlite3 shell can work them out. The same figures as
-- `vantor-updater history report --json`: every row an attempt; ok, failed, left as it was
-- (current, older-package), unfinished (running, not sealed); the first-pass yield over each
-- unit's first attempt that needed an update, credited to that attempt's station and operator;
-- the median time of the successes; per local day; the failures; each unit's latest firmware.
-- The rows are read once into a temporary table and every figure is summed from it.
CREATE TEMP TABLE r AS
SELECT id AS rid, started, date(started, 'localtime') AS day, serial,
       coalesce(station, '') AS station, coalesce(operator, '') AS operator,
       CASE WHEN state = 'running' AND coalesce(row_hash, '') <> '' THEN 'interrupted'
            ELSE state END AS state,
       duration_ms, code, message, model,
       CASE WHEN state = 'running' THEN NULL
            ELSE coalesce(firmware_after, CASE WHEN state = 'ok' THEN build_version
                                               ELSE firmware_before END) END AS firmware,
       CASE WHEN state = 'ok' THEN release_sha256 END AS firmware_release
FROM updates;

-- Each unit's first attempt that needed an update: SQLite takes the other columns from the row
-- of min().
CREATE TEMP TABLE firsts AS
SELECT serial, station, operator, state = 'ok' AS ok, min(started) AS started
FROM r WHERE serial <> '' AND state NOT IN ('current', 'older-package') GROUP BY serial;

CREATE TEMP TABLE oks AS SELECT station, operator, duration_ms FROM r
WHERE state = 'ok' AND duration_ms IS NOT NULL;

-- Totals.
SELECT count(*), count(DISTINCT CASE WHEN serial <> '' THEN serial END), sum(state = 'ok'),
       sum(state NOT IN ('ok', 'current', 'older-package', 'running')),
       sum(state IN ('current', 'older-package')), sum(state = 'running'),
       (SELECT count(*) FROM firsts), (SELECT sum(ok) FROM firsts),
       (SELECT avg(duration_ms) FROM (SELECT duration_ms FROM oks ORDER BY duration_ms
        LIMIT 2 - (SELECT count(*) FROM oks) % 2 OFFSET ((SELECT count(*) FROM oks) - 1) / 2))
FROM r;

-- Per station and per operator: the counts, the first attempts, the median of the successes.
SELECT c.k, c.attempts, c.units, c.ok, c.failed, c.skipped, c.unfinished,
       coalesce(f.units, 0), coalesce(f.first_ok, 0), m.m
FROM (SELECT station AS k, count(*) AS attempts,
             count(DISTINCT CASE WHEN serial <> '' THEN serial END) AS units,
             sum(state = 'ok') AS ok,
             sum(state NOT IN ('ok', 'current', 'older-package', 'running')) AS failed,
             sum(state IN ('current', 'older-package')) AS skipped,
             sum(state = 'running') AS unfinished
      FROM r GROUP BY station) c
LEFT JOIN (SELECT station AS k, count(*) AS units, sum(ok) AS first_ok FROM firsts
           GROUP BY station) f ON f.k = c.k
LEFT JOIN (SELECT k, avg(d) AS m FROM (SELECT station AS k, duration_ms AS d,
             row_number() OVER (PARTITION BY station ORDER BY duration_ms) AS i,
             count(*) OVER (PARTITION BY station) AS n FROM oks)
           WHERE i IN ((n + 1) / 2, (n + 2) / 2) GROUP BY k) m ON m.k = c.k
ORDER BY c.attempts DESC, c.k;

SELECT c.k, c.attempts, c.units, c.ok, c.failed, c.skipped, c.unfinished,
       coalesce(f.units, 0), coalesce(f.first_ok, 0), m.m
FROM (SELECT operator AS k, count(*) AS attempts,
             count(DISTINCT CASE WHEN serial <> '' THEN serial END) AS units,
             sum(state = 'ok') AS ok,
             sum(state NOT IN ('ok', 'current', 'older-package', 'running')) AS failed,
             sum(state IN ('current', 'older-package')) AS skipped,
             sum(state = 'running') AS unfinished
      FROM r GROUP BY operator) c
LEFT JOIN (SELECT operator AS k, count(*) AS units, sum(ok) AS first_ok FROM firsts
           GROUP BY operator) f ON f.k = c.k
LEFT JOIN (SELECT k, avg(d) AS m FROM (SELECT operator AS k, duration_ms AS d,
             row_number() OVER (PARTITION BY operator ORDER BY duration_ms) AS i,
             count(*) OVER (PARTITION BY operator) AS n FROM oks)
           WHERE i IN ((n + 1) / 2, (n + 2) / 2) GROUP BY k) m ON m.k = c.k
ORDER BY c.attempts DESC, c.k;

-- Per local day.
SELECT day, count(*), sum(state = 'ok'),
       sum(state NOT IN ('ok', 'current', 'older-package', 'running')),
       sum(state IN ('current', 'older-package')), sum(state = 'running')
FROM r GROUP BY day ORDER BY day;

-- The failures.
SELECT state, code, message, count(*) AS n FROM r
WHERE state NOT IN ('ok', 'current', 'older-package', 'running')
GROUP BY state, code, message ORDER BY n DESC, code IS NULL, code, message IS NULL, message, state;

-- Each unit's latest firmware and the release that installed it (the latest row's, by max()).
SELECT model, firmware, firmware_release, count(*) AS units
FROM (SELECT model, firmware, firmware_release, max(started) FROM r WHERE serial <> ''
      GROUP BY serial)
GROUP BY model, firmware, firmware_release
ORDER BY model IS NULL, model, units DESC, firmware IS NULL, firmware, firmware_release IS NULL,
         firmware_release;
