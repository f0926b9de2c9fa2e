-- Sample data for a converted agency database: fills the tables of db/schema.sql (which must be
-- loaded and empty) with seeded, reproducible rows that carry every kind of damage the tool
-- audits and repairs.
--
-- Set the user variables first, in the same session, then run this file:
--   @scale  number of policies (default 1000); the other tables follow from it:
--           2 x attachments, 3 x invoice details, 1/4 x customers (less 2 % deleted ones),
--           1/2 x rows in each of driver2, Vehicle2 and propa, a few dozen codes per lookup
--           table and agency
--   @seed   any text or number (default 1); the same seed and scale give the same rows
-- For example: (echo 'SET @scale = 5000, @seed = 7;'; cat scripts/lib/generate.sql) | mariadb DB
--
-- Everything is set-based: each table is one INSERT ... SELECT over the rows of a sequence
-- table, and every random choice is a slot of 0..9999 taken from a hash of the seed, a tag and
-- the row number. A slot is turned into a value through the small table gen_pick, which holds
-- each column's frequency table (gen_code), so the proportions below are those of the data.
-- Needs MariaDB (sequence engine, window functions, compound statements outside procedures).

SET NAMES utf8mb4;
-- The literals below rely on backslash escapes, whatever the server's default mode.
SET SESSION sql_mode = 'STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_ENGINE_SUBSTITUTION';

SET @scale = CAST(coalesce(@scale, 1000) AS UNSIGNED);
SET @seed = coalesce(@seed, 1);
SET @customers = greatest(1, @scale DIV 4);

DELIMITER //
-- The sequence tables below run to 10^9 rows; invoice details are three per policy.
IF @scale NOT BETWEEN 1 AND 100000000 THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'generate.sql: @scale must be between 1 and 100000000';
END IF //
IF (SELECT count(*) FROM Policy) + (SELECT count(*) FROM Agency) > 0 THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'generate.sql: the tables already hold rows';
END IF //
DELIMITER ;

-- ---------------------------------------------------------------------------------------------
-- Frequency tables. Each kind lists its values with relative weights, in the order in which
-- they are kept (ord). valid = 1 puts the code into its lookup table; valid = 0 marks the
-- damage: codes the lookup table lacks (some with an apostrophe or a backslash), the empty
-- text and NULL.
-- ---------------------------------------------------------------------------------------------

CREATE TEMPORARY TABLE gen_code (
    ord int NOT NULL AUTO_INCREMENT PRIMARY KEY,
    kind varchar(10) NOT NULL,
    code varchar(10) NULL,
    weight int NOT NULL,
    valid tinyint NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Class codes: 30 valid, 5 missing from ClassTypes, plus empty and NULL (about 6.4 % damaged).
INSERT INTO gen_code (kind, code, weight, valid) VALUES
    ('cls', 'PPA', 220, 1), ('cls', 'HO3', 170, 1), ('cls', 'AUTO', 90, 1), ('cls', 'HO4', 55, 1),
    ('cls', 'HO6', 45, 1), ('cls', 'DP3', 40, 1), ('cls', 'BOP', 38, 1), ('cls', 'CGL', 33, 1),
    ('cls', 'WC', 30, 1), ('cls', 'CA', 27, 1), ('cls', 'UMB', 24, 1), ('cls', 'PUP', 21, 1),
    ('cls', 'IM', 18, 1), ('cls', 'MC', 16, 1), ('cls', 'RV', 14, 1), ('cls', 'BT', 12, 1),
    ('cls', 'FLD', 12, 1), ('cls', 'EQ', 10, 1), ('cls', 'BND', 9, 1), ('cls', 'GL', 8, 1),
    ('cls', 'CPP', 8, 1), ('cls', 'EPL', 6, 1), ('cls', 'D''O', 5, 1), ('cls', 'EO', 5, 1),
    ('cls', 'LIQ', 4, 1), ('cls', 'GAR', 4, 1), ('cls', 'CRM', 3, 1), ('cls', 'FID', 3, 1),
    ('cls', 'W\\C', 3, 1), ('cls', 'HOME', 3, 1),
    ('cls', 'XPPA', 14, 0), ('cls', 'HO-3', 10, 0), ('cls', 'OLDCL', 8, 0), ('cls', 'Z''Z', 4, 0),
    ('cls', 'CL\\9', 4, 0), ('cls', '', 12, 0), ('cls', NULL, 12, 0);

-- Company codes: 30 valid, 5 missing, plus empty and NULL (about 2.5 % damaged).
INSERT INTO gen_code (kind, code, weight, valid) VALUES
    ('cmp', 'TRV', 151, 1), ('cmp', 'PROG', 130, 1), ('cmp', 'SAFE', 100, 1), ('cmp', 'HART', 80, 1),
    ('cmp', 'MET', 70, 1), ('cmp', 'ALLS', 60, 1), ('cmp', 'NATW', 50, 1), ('cmp', 'LIB', 45, 1),
    ('cmp', 'CHUB', 40, 1), ('cmp', 'CNA', 35, 1), ('cmp', 'ERIE', 30, 1), ('cmp', 'AMIC', 25, 1),
    ('cmp', 'ZUR', 20, 1), ('cmp', 'AIG', 18, 1), ('cmp', 'KEMP', 15, 1), ('cmp', 'STFM', 14, 1),
    ('cmp', 'HAN', 12, 1), ('cmp', 'ACUI', 11, 1), ('cmp', 'CINC', 10, 1), ('cmp', 'WBND', 9, 1),
    ('cmp', 'GRNG', 8, 1), ('cmp', 'SEL', 7, 1), ('cmp', 'UTI', 6, 1), ('cmp', 'MERC', 6, 1),
    ('cmp', 'FRMR', 5, 1), ('cmp', 'NGIC', 5, 1), ('cmp', 'PEMC', 4, 1), ('cmp', 'L''AS', 4, 1),
    ('cmp', 'OHIC', 3, 1), ('cmp', 'WEST', 3, 1),
    ('cmp', 'TRV2', 8, 0), ('cmp', 'OLDCO', 6, 0), ('cmp', 'UNKN', 5, 0), ('cmp', 'Q''BE', 2, 0),
    ('cmp', 'C\\O', 2, 0), ('cmp', '', 1, 0), ('cmp', NULL, 1, 0);

-- Department codes: 24 valid (the producers' FP, FC, RP and RC among them), 5 missing (one of
-- them a single letter), plus empty and NULL (about 4 % damaged).
INSERT INTO gen_code (kind, code, weight, valid) VALUES
    ('dpt', 'PL', 250, 1), ('dpt', 'CL', 180, 1), ('dpt', 'FP', 80, 1), ('dpt', 'RP', 70, 1),
    ('dpt', 'FC', 60, 1), ('dpt', 'RC', 55, 1), ('dpt', 'LH', 50, 1), ('dpt', 'BD', 40, 1),
    ('dpt', 'GB', 30, 1), ('dpt', 'SB', 25, 1), ('dpt', 'PC', 22, 1), ('dpt', 'CM', 20, 1),
    ('dpt', 'AG', 15, 1), ('dpt', 'MR', 12, 1), ('dpt', 'FA', 10, 1), ('dpt', 'HL', 10, 1),
    ('dpt', 'TR', 8, 1), ('dpt', 'SP', 7, 1), ('dpt', 'NP', 6, 1), ('dpt', 'AU', 6, 1),
    ('dpt', 'HO', 5, 1), ('dpt', 'EB', 4, 1), ('dpt', 'OT', 4, 1), ('dpt', 'D\\B', 3, 1),
    ('dpt', 'XX', 10, 0), ('dpt', 'Z', 5, 0), ('dpt', 'PERS', 5, 0), ('dpt', 'D''P', 3, 0),
    ('dpt', 'D\\1', 3, 0), ('dpt', '', 8, 0), ('dpt', NULL, 8, 0);

-- Producer codes of every agency: 27 valid, 5 missing, plus empty and NULL (about 4 % damaged).
INSERT INTO gen_code (kind, code, weight, valid) VALUES
    ('prd', 'JDS', 120, 1), ('prd', 'KLT', 100, 1), ('prd', 'ARW', 90, 1), ('prd', 'BMC', 80, 1),
    ('prd', 'TRH', 70, 1), ('prd', 'SLP', 60, 1), ('prd', 'DGR', 55, 1), ('prd', 'NRL', 50, 1),
    ('prd', 'HSE', 45, 1), ('prd', 'CAR', 40, 1), ('prd', 'MWB', 35, 1), ('prd', 'PJT', 30, 1),
    ('prd', 'LKN', 25, 1), ('prd', 'RFO', 22, 1), ('prd', 'GTS', 20, 1), ('prd', 'EWA', 18, 1),
    ('prd', 'OBR', 15, 1), ('prd', 'VNT', 12, 1), ('prd', 'AMS', 10, 1), ('prd', 'DKP', 9, 1),
    ('prd', 'JLM', 8, 1), ('prd', 'SRB', 7, 1), ('prd', 'TMW', 6, 1), ('prd', 'CJH', 5, 1),
    ('prd', 'O''K', 4, 1), ('prd', 'WPK', 4, 1), ('prd', 'H\\S', 3, 1),
    ('prd', 'XYZ', 10, 0), ('prd', 'OLD', 8, 0), ('prd', 'HB S', 4, 0), ('prd', 'P''Q', 3, 0),
    ('prd', 'P\\R', 3, 0), ('prd', '', 6, 0), ('prd', NULL, 6, 0);

-- Agency 01 also has the three producers whose policies belong in their own departments
-- (together about a fifth of its policies); their codes are in agency 01's Producer table only.
INSERT INTO gen_code (kind, code, weight, valid) VALUES
    ('prd01', 'MPL', 90, 1), ('prd01', 'WVN', 80, 1), ('prd01', 'HBS', 70, 1);
INSERT INTO gen_code (kind, code, weight, valid)
    SELECT 'prd01', code, weight, valid FROM gen_code WHERE kind = 'prd' ORDER BY ord;

-- Transaction codes: 26 valid, 5 missing, plus empty and NULL (about 3.5 % damaged).
INSERT INTO gen_code (kind, code, weight, valid) VALUES
    ('trn', 'REN', 260, 1), ('trn', 'NEW', 200, 1), ('trn', 'END', 150, 1), ('trn', 'CAN', 60, 1),
    ('trn', 'PCH', 40, 1), ('trn', 'REI', 30, 1), ('trn', 'RWL', 30, 1), ('trn', 'AUD', 25, 1),
    ('trn', 'BIL', 25, 1), ('trn', 'XLC', 20, 1), ('trn', 'MIS', 20, 1), ('trn', 'ADJ', 18, 1),
    ('trn', 'NRN', 15, 1), ('trn', 'PMT', 15, 1), ('trn', 'CHG', 12, 1), ('trn', 'REF', 10, 1),
    ('trn', 'FEE', 10, 1), ('trn', 'WRO', 8, 1), ('trn', 'TAX', 8, 1), ('trn', 'INS', 6, 1),
    ('trn', 'DEP', 5, 1), ('trn', 'CMP', 4, 1), ('trn', 'RVS', 4, 1), ('trn', 'CRD', 3, 1),
    ('trn', 'T''R', 3, 1), ('trn', 'R\\N', 2, 1),
    ('trn', 'NWB', 10, 0), ('trn', 'OLDT', 6, 0), ('trn', 'RN', 5, 0), ('trn', 'T''X', 2, 0),
    ('trn', 'T\\X', 2, 0), ('trn', '', 5, 0), ('trn', NULL, 5, 0);

-- Departments on the policies of producer MPL, whose own departments are FP and FC: a little
-- over half in them, the rest in every shape the department fix has to cope with.
INSERT INTO gen_code (kind, code, weight, valid) VALUES
    ('dpt_MPL', 'FP', 330, 0), ('dpt_MPL', 'FC', 220, 0),      -- its own: not touched
    ('dpt_MPL', 'RP', 90, 0), ('dpt_MPL', 'RC', 80, 0),        -- the other producers' departments
    ('dpt_MPL', 'PL', 40, 0), ('dpt_MPL', 'CL', 30, 0), ('dpt_MPL', 'LH', 10, 0),
    ('dpt_MPL', 'F', 10, 0), ('dpt_MPL', 'R', 10, 0),          -- one letter
    ('dpt_MPL', '', 25, 0), ('dpt_MPL', NULL, 20, 0),          -- empty; NULL is never selected
    ('dpt_MPL', 'RC  ', 25, 0), ('dpt_MPL', 'FP  ', 15, 0),    -- trailing blanks: FP  equals FP
    ('dpt_MPL', ' RC', 5, 0), ('dpt_MPL', 'RC\t', 5, 0),       -- leading blank, trailing tab
    ('dpt_MPL', 'FL', 15, 0), ('dpt_MPL', 'FA', 10, 0),        -- already begins with F: kept
    ('dpt_MPL', 'PERS', 15, 0), ('dpt_MPL', 'RCX', 10, 0),     -- three letters or more
    ('dpt_MPL', 'fc', 10, 0),                                  -- equals FC as the server compares
    ('dpt_MPL', 'R''C', 5, 0);

-- WVN and HBS own RP and RC: the same mix with the letters F and R swapped.
INSERT INTO gen_code (kind, code, weight, valid)
    SELECT p.kind, replace(replace(replace(replace(replace(replace(
               c.code, 'F', '#'), 'R', 'F'), '#', 'R'), 'f', '#'), 'r', 'f'), '#', 'r'), c.weight, 0
    FROM (SELECT 'dpt_WVN' AS kind UNION ALL SELECT 'dpt_HBS') p
    JOIN gen_code c ON c.kind = 'dpt_MPL'
    ORDER BY p.kind DESC, c.ord;

-- gen_pick: for every kind, slots 0..9999 shared out in proportion to the weights. Every row of
-- the big tables looks up several slots, so it lives in memory (some 10 MB).
SET SESSION max_heap_table_size = 64 * 1024 * 1024;
CREATE TEMPORARY TABLE gen_pick (
    kind varchar(10) NOT NULL,
    slot int NOT NULL,
    code varchar(10) NULL,
    PRIMARY KEY (kind, slot)
) ENGINE=MEMORY DEFAULT CHARSET=utf8mb4;

INSERT INTO gen_pick (kind, slot, code)
SELECT b.kind, s.seq, b.code
FROM (SELECT kind, code,
             floor(10000 * (sum(weight) OVER running - weight) / sum(weight) OVER (PARTITION BY kind)) AS lo,
             floor(10000 * sum(weight) OVER running / sum(weight) OVER (PARTITION BY kind)) AS hi
      FROM gen_code
      WINDOW running AS (PARTITION BY kind ORDER BY ord)) b
JOIN seq_0_to_9999 s ON s.seq >= b.lo AND s.seq < b.hi;

-- Agencies by slot of 0..19: 01 holds 60 % of the rows, 02 20 %, 03 15 % and " 1" 5 %.
CREATE TEMPORARY TABLE gen_agency (slot int NOT NULL PRIMARY KEY, code varchar(2) NOT NULL)
    ENGINE=MEMORY DEFAULT CHARSET=utf8mb4;
INSERT INTO gen_agency
SELECT seq, CASE WHEN seq < 12 THEN '01' WHEN seq < 16 THEN '02' WHEN seq < 19 THEN '03' ELSE ' 1' END
FROM seq_0_to_19;

-- ---------------------------------------------------------------------------------------------
-- Agencies and lookup tables.
-- ---------------------------------------------------------------------------------------------

INSERT INTO Agency (AgyCode, AgencyName) VALUES
    ('01', 'Tessarine Insurance Group'),
    ('02', 'Marlow & Pike Agency'),
    ('03', 'O''Connell Brothers Insurance'),
    (' 1', 'Harbour Street Branch (converted)');

-- Agency 01 has every valid code. The other agencies lack about one in four of the rarer ones,
-- so that a code can be valid in one agency and missing in another.
CREATE TEMPORARY TABLE gen_lookup (
    kind varchar(10) NOT NULL,
    AgyCode varchar(2) NOT NULL,
    Number varchar(10) NOT NULL,
    Description varchar(40) NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

INSERT INTO gen_lookup
SELECT c.kind, a.AgyCode, c.code,
       concat(CASE c.kind WHEN 'cls' THEN 'Class ' WHEN 'cmp' THEN 'Company ' WHEN 'dpt' THEN 'Department '
                          WHEN 'prd' THEN 'Producer ' ELSE 'Transaction ' END, c.code)
FROM gen_code c
CROSS JOIN Agency a
WHERE c.kind IN ('cls', 'cmp', 'dpt', 'prd', 'trn') AND c.valid = 1
  AND (a.AgyCode = '01'
       OR c.weight >= 40
       OR conv(left(md5(concat_ws('|', @seed, 'lookup', c.kind, a.AgyCode, c.code)), 8), 16, 10) % 4 <> 0)
ORDER BY c.ord, a.AgyCode;

INSERT INTO gen_lookup
SELECT 'prd', '01', code, concat('Producer ', code) FROM gen_code WHERE kind = 'prd01' AND code IN ('MPL', 'WVN', 'HBS');

-- Converted data repeats a few keys: the two commonest codes of agency 01 appear twice.
INSERT INTO gen_lookup
SELECT l.kind, l.AgyCode, l.Number, concat(l.Description, ' (copy)')
FROM gen_lookup l
WHERE l.AgyCode = '01' AND l.Number IN ('PPA', 'HO3', 'TRV', 'PROG', 'PL', 'CL', 'JDS', 'KLT', 'REN', 'NEW');

INSERT INTO ClassTypes (AgyCode, Number, Description) SELECT AgyCode, Number, Description FROM gen_lookup WHERE kind = 'cls';
INSERT INTO Company (AgyCode, Number, Description) SELECT AgyCode, Number, Description FROM gen_lookup WHERE kind = 'cmp';
INSERT INTO Department (AgyCode, Number, Description) SELECT AgyCode, Number, Description FROM gen_lookup WHERE kind = 'dpt';
INSERT INTO Producer (AgyCode, Number, Description) SELECT AgyCode, Number, Description FROM gen_lookup WHERE kind = 'prd';
INSERT INTO Trans (AgyCode, Number, Description) SELECT AgyCode, Number, Description FROM gen_lookup WHERE kind = 'trn';

-- ---------------------------------------------------------------------------------------------
-- Random numbers. Before each big table, gen_rand gets one sha2-512 digest of the seed, the
-- table's tag and the row number for every row to come; each 8-digit hex slice of it is an
-- independent number of 0..2^32-1. Staging the digests lets a statement read a slice as often
-- as it needs without hashing again, which keeps the big inserts cheap.
-- ---------------------------------------------------------------------------------------------

CREATE TEMPORARY TABLE gen_rand (n int NOT NULL PRIMARY KEY, h char(128) NOT NULL) ENGINE=InnoDB DEFAULT CHARSET=ascii;

-- ---------------------------------------------------------------------------------------------
-- Customers: @customers numbers C000001 upwards, spread over the agencies; 2 % of them are gone
-- from Customer (deleted after their invoices were written), so their numbers are missing.
-- ---------------------------------------------------------------------------------------------

INSERT INTO gen_rand
SELECT seq, sha2(concat_ws('|', @seed, 'customer', seq), 512) FROM seq_1_to_1000000000 WHERE seq <= @customers;

CREATE TEMPORARY TABLE gen_customer (
    c int NOT NULL PRIMARY KEY,
    AgyCode varchar(2) NOT NULL,
    Number varchar(12) NOT NULL,
    Name varchar(60) NOT NULL,
    Surname varchar(30) NOT NULL,
    kept tinyint NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

INSERT INTO gen_customer
SELECT STRAIGHT_JOIN r.c, a.code,
       concat('C', lpad(r.c, greatest(6, length(r.c)), '0')),
       IF(r.u_kind % 5 = 0,
          concat(r.surname, ELT(1 + r.u_first % 5, ' & Sons Ltd', ' Bakery LLC', ' Hardware Inc.', ' Farms',
                                ' Property Trust')),
          concat(ELT(1 + r.u_first % 20, 'James', 'Mary', 'Robert', 'Patricia', 'John', 'Jennifer', 'Michael',
                     'Linda', 'David', 'Elizabeth', 'William', 'Barbara', 'Richard', 'Susan', 'Joseph', 'Jessica',
                     'Thomas', 'Sarah', 'Chloë', 'José'),
                 ' ', r.surname)),
       r.surname,
       r.u_kept % 50 <> 0
FROM (SELECT n AS c,
             conv(substr(h, 1, 8), 16, 10) AS u_agy,
             conv(substr(h, 9, 8), 16, 10) AS u_kind,
             conv(substr(h, 17, 8), 16, 10) AS u_first,
             ELT(1 + conv(substr(h, 25, 8), 16, 10) % 24,
                 'Smith', 'Johnson', 'Williams', 'Brown', 'Jones', 'Garcia', 'Miller', 'Davis', 'Rodriguez',
                 'Martinez', 'Hernandez', 'Lopez', 'Gonzalez', 'Wilson', 'Anderson', 'Thomas', 'Taylor', 'Moore',
                 'Jackson', 'Martin', 'O''Brien', 'D''Angelo', 'Müller', 'Nguyen') AS surname,
             conv(substr(h, 33, 8), 16, 10) AS u_kept
      FROM gen_rand) r
JOIN gen_agency a ON a.slot = r.u_agy % 20;

-- RelatedClt: mostly a client number, but NULL (8 %), empty (6 %), six blanks (6 %) or three
-- blanks (2 %, equal to both as the server compares text) where the conversion found none.
INSERT INTO Customer (AgyCode, Number, Name, RelatedClt)
SELECT STRAIGHT_JOIN g.AgyCode, g.Number, g.Name,
       CASE WHEN r.u_rel % 100 < 55 THEN g.Number
            WHEN r.u_rel % 100 < 75 THEN concat('C', lpad(r.other, greatest(6, length(r.other)), '0'))
            WHEN r.u_rel % 100 < 83 THEN NULL
            WHEN r.u_rel % 100 < 89 THEN ''
            WHEN r.u_rel % 100 < 95 THEN '      '
            WHEN r.u_rel % 100 < 97 THEN '   '
            ELSE g.Number
       END
FROM (SELECT n AS c,
             conv(substr(h, 41, 8), 16, 10) AS u_rel,
             1 + conv(substr(h, 49, 8), 16, 10) % @customers AS other
      FROM gen_rand) r
JOIN gen_customer g ON g.c = r.c
WHERE g.kept;

-- ---------------------------------------------------------------------------------------------
-- Policies: @scale rows. PolNum P0000001 upwards (one in 200 a longer converted number);
-- PolSeq mostly 0 to 3, up to 12, and NULL on about 1 % of the policies (4 % of those of the
-- three producers, so that the department fix meets some even in a small sample).
-- ---------------------------------------------------------------------------------------------

TRUNCATE TABLE gen_rand;
INSERT INTO gen_rand
SELECT seq, sha2(concat_ws('|', @seed, 'policy', seq), 512) FROM seq_1_to_1000000000 WHERE seq <= @scale;

INSERT INTO Policy (AgyCode, PolNum, PolSeq, ClsCode, CmpCode, DptCode, `Prd Code`, TrnCode)
SELECT STRAIGHT_JOIN a.code,
       IF(r.u_num % 200 = 0, concat('CONV-LEGACY-', lpad(r.n, greatest(10, length(r.n)), '0')),
          concat('P', lpad(r.n, greatest(7, length(r.n)), '0'))),
       CASE WHEN r.u_seq % 1000 < IF(prd.code IN ('MPL', 'WVN', 'HBS'), 40, 8) THEN NULL
            ELSE ELT(1 + (r.u_seq DIV 1000) % 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 2, 3,
                     4 + (r.u_seq DIV 20000) % 9)
       END,
       cls.code, cmp.code, dpt.code, prd.code, trn.code
FROM (SELECT n,
             conv(substr(h, 1, 8), 16, 10) AS u_agy,
             conv(substr(h, 9, 8), 16, 10) AS u_num,
             conv(substr(h, 17, 8), 16, 10) AS u_seq,
             conv(substr(h, 25, 8), 16, 10) AS u_cls,
             conv(substr(h, 33, 8), 16, 10) AS u_cmp,
             conv(substr(h, 41, 8), 16, 10) AS u_dpt,
             conv(substr(h, 49, 8), 16, 10) AS u_prd,
             conv(substr(h, 57, 8), 16, 10) AS u_trn
      FROM gen_rand) r
JOIN gen_agency a ON a.slot = r.u_agy % 20
JOIN gen_pick prd ON prd.kind = IF(a.code = '01', 'prd01', 'prd') AND prd.slot = r.u_prd % 10000
JOIN gen_pick cls ON cls.kind = 'cls' AND cls.slot = r.u_cls % 10000
JOIN gen_pick cmp ON cmp.kind = 'cmp' AND cmp.slot = r.u_cmp % 10000
JOIN gen_pick dpt ON dpt.kind = IF(prd.code IN ('MPL', 'WVN', 'HBS'), concat('dpt_', prd.code), 'dpt')
                 AND dpt.slot = r.u_dpt % 10000
JOIN gen_pick trn ON trn.kind = 'trn' AND trn.slot = r.u_trn % 10000;

-- ---------------------------------------------------------------------------------------------
-- Invoice details: three lines per policy, each for a customer. CltNum is missing where the
-- customer was deleted, where the line was booked under an agency drawn afresh (1 %, another
-- agency than the customer's about half the time), and where it is empty or NULL (0.5 % each).
-- Prd2Code is optional: NULL on 60 % of the lines.
-- ---------------------------------------------------------------------------------------------

TRUNCATE TABLE gen_rand;
INSERT INTO gen_rand
SELECT seq, sha2(concat_ws('|', @seed, 'invoice', seq), 512) FROM seq_1_to_1000000000 WHERE seq <= 3 * @scale;

INSERT INTO InvDetailTbl (agyCode, InvNum, LineNum, TrnCode, CltNum, PrdCode, Prd2Code, ClsCode, CmpCode, DptCode,
                          Amount)
SELECT STRAIGHT_JOIN r.agy,
       concat('I', lpad((r.n + 2) DIV 3, greatest(7, length((r.n + 2) DIV 3)), '0')),
       1 + (r.n + 2) % 3,
       trn.code,
       CASE WHEN r.u_clt % 1000 < 5 THEN NULL WHEN r.u_clt % 1000 < 10 THEN '' ELSE r.Number END,
       prd.code,
       IF(r.u_prd2 % 100 < 60, NULL, prd2.code),
       cls.code, cmp.code, dpt.code,
       round((r.u_clt DIV 1000) % 250000 / 100 + 15, 2)
FROM (SELECT STRAIGHT_JOIN x.n, g.Number, IF(x.u_book % 100 = 0, b.code, g.AgyCode) AS agy,
             x.u_clt, x.u_trn, x.u_prd, x.u_prd2, x.u_cls, x.u_cmp, x.u_dpt
      FROM (SELECT n,
                   conv(substr(h, 1, 8), 16, 10) AS u_cust,
                   conv(substr(h, 9, 8), 16, 10) AS u_book,
                   conv(substr(h, 17, 8), 16, 10) AS u_clt,
                   conv(substr(h, 25, 8), 16, 10) AS u_trn,
                   conv(substr(h, 33, 8), 16, 10) AS u_prd,
                   conv(substr(h, 41, 8), 16, 10) AS u_prd2,
                   conv(substr(h, 49, 8), 16, 10) AS u_cls,
                   conv(substr(h, 57, 8), 16, 10) AS u_cmp,
                   conv(substr(h, 65, 8), 16, 10) AS u_dpt
            FROM gen_rand) x
      JOIN gen_customer g ON g.c = 1 + x.u_cust % @customers
      JOIN gen_agency b ON b.slot = (x.u_book DIV 100) % 20) r
JOIN gen_pick trn ON trn.kind = 'trn' AND trn.slot = r.u_trn % 10000
JOIN gen_pick prd ON prd.kind = IF(r.agy = '01', 'prd01', 'prd') AND prd.slot = r.u_prd % 10000
JOIN gen_pick prd2 ON prd2.kind = 'prd' AND prd2.slot = (r.u_prd2 DIV 100) % 10000
JOIN gen_pick cls ON cls.kind = 'cls' AND cls.slot = r.u_cls % 10000
JOIN gen_pick cmp ON cmp.kind = 'cmp' AND cmp.slot = r.u_cmp % 10000
JOIN gen_pick dpt ON dpt.kind = 'dpt' AND dpt.slot = r.u_dpt % 10000;

-- ---------------------------------------------------------------------------------------------
-- Attachments: two per policy, each of a customer and mostly of a policy. Path shapes by slot
-- of 0..999:
--     0-409  C:\OBRENA\folder\file                      legacy prefix
--   410-439  C:\OBRENA2\..., C:\OBRENAARCHIVE\...       prefix with more letters after it
--   440-449  C:\OBRENA                                  the prefix alone
--   450-489  C:\OBRENA\...\O'Brien & Sons #12 50%.pdf   prefixed, characters that need escaping
--   490-509  c:\obrena\..., C:\Obrena\...               other letter case: left alone
--   510-899  \\tessfs01\..., D:\Scans\...               no prefix
--   900-939  empty, 940-969 NULL, 970-999 short paths (C:\OBREN among them)
-- About 1 % of the rows have a NULL AgyCode, CltNum, PolNum or AttchSeq. AttchSeq is otherwise
-- the row number, so every other row is addressed by its four key columns alone.
-- ---------------------------------------------------------------------------------------------

TRUNCATE TABLE gen_rand;
INSERT INTO gen_rand
SELECT seq, sha2(concat_ws('|', @seed, 'attachment', seq), 512) FROM seq_1_to_1000000000 WHERE seq <= 2 * @scale;

INSERT INTO AttchList (AgyCode, CltNum, PolNum, AttchSeq, FilePath)
SELECT STRAIGHT_JOIN
       IF(r.u_null % 400 = 0, NULL, g.AgyCode),
       IF(r.u_null % 400 = 1, NULL, g.Number),
       CASE WHEN r.u_null % 400 = 2 THEN NULL
            WHEN r.u_pol % 10 < 3 THEN ''
            ELSE concat('P', lpad(r.p, greatest(7, length(r.p)), '0'))
       END,
       IF(r.u_null % 400 = 3, NULL, r.n),
       CASE
           WHEN r.u_path % 1000 < 410 THEN concat('C:\\OBRENA\\', r.folder, '\\', r.file)
           WHEN r.u_path % 1000 < 440 THEN concat('C:\\OBRENA', ELT(1 + r.u_path % 3, '2', 'ARCHIVE', 'OLD'), '\\',
                                                 r.folder, '\\', r.file)
           WHEN r.u_path % 1000 < 450 THEN 'C:\\OBRENA'
           WHEN r.u_path % 1000 < 490 THEN concat('C:\\OBRENA\\', r.folder, '\\',
                                                 ELT(1 + r.u_path % 4, 'O''Brien & Sons #12 50% deposit.pdf',
                                                     'Invoice #', 'Müller quote 100%.doc',
                                                     'D''Angelo & Co\\loss run.pdf'),
                                                 IF(r.u_path % 4 = 1, concat(r.n, '.pdf'), ''))
           WHEN r.u_path % 1000 < 510 THEN concat(ELT(1 + r.u_path % 3, 'c:\\obrena\\', 'C:\\Obrena\\', 'C:\\OBRENa\\'),
                                                 r.folder, '\\', r.file)
           WHEN r.u_path % 1000 < 900 THEN concat(ELT(1 + r.u_path % 3, '\\\\tessfs01\\attach\\', 'D:\\Scans\\',
                                                     'C:\\Agency\\Docs\\'), r.folder, '\\', r.file)
           WHEN r.u_path % 1000 < 940 THEN ''
           WHEN r.u_path % 1000 < 970 THEN NULL
           ELSE ELT(1 + r.u_path % 4, 'C:\\', 'C:\\OBREN', 'scan.pdf', 'X')
       END
FROM (SELECT s.n, s.u_path, s.u_pol, s.u_null, s.u_cust, 1 + (s.u_pol DIV 10) % @scale AS p,
             ELT(1 + s.u_folder % 4, concat('Clients\\C', lpad(1 + s.u_cust % @customers, 6, '0')),
                 concat('Policies\\', 1990 + s.u_folder % 35), 'Scans',
                 concat('Correspondence\\', ELT(1 + (s.u_folder DIV 4) % 6, 'Smith', 'Garcia', 'O''Brien', 'Nguyen',
                                                'Müller', 'Taylor'))) AS folder,
             concat(ELT(1 + s.u_file % 8, 'dec page', 'id cards', 'signed application', 'loss run', 'photo',
                        'endorsement', 'cancellation notice', 'renewal letter'),
                    '_', s.n,
                    ELT(1 + (s.u_file DIV 8) % 5, '.pdf', '.doc', '.tif', '.msg', '.xls')) AS file
      FROM (SELECT n,
                   conv(substr(h, 1, 8), 16, 10) AS u_path,
                   conv(substr(h, 9, 8), 16, 10) AS u_pol,
                   conv(substr(h, 17, 8), 16, 10) AS u_null,
                   conv(substr(h, 25, 8), 16, 10) AS u_cust,
                   conv(substr(h, 33, 8), 16, 10) AS u_folder,
                   conv(substr(h, 41, 8), 16, 10) AS u_file
            FROM gen_rand) s) r
JOIN gen_customer g ON g.c = 1 + r.u_cust % @customers;

-- ---------------------------------------------------------------------------------------------
-- Risk schedules: @scale / 2 rows in each of driver2, Vehicle2 and propa, each of a customer.
-- NamedInsured is the customer's name, or empty (5 %), NULL (2 %), six blanks already (2 %) or
-- one blank (1 %, equal to the empty text as the server compares text). The three tables take
-- different slices of the same digests.
-- ---------------------------------------------------------------------------------------------

TRUNCATE TABLE gen_rand;
INSERT INTO gen_rand
SELECT seq, sha2(concat_ws('|', @seed, 'risk', seq), 512) FROM seq_1_to_1000000000 WHERE seq <= greatest(1, @scale DIV 2);

INSERT INTO driver2 (AgyCode, CltNum, DriverName, NamedInsured)
SELECT STRAIGHT_JOIN g.AgyCode, g.Number,
       concat(ELT(1 + r.u_detail % 8, 'James', 'Mary', 'Robert', 'Linda', 'David', 'Chloë', 'Sean', 'Ana'), ' ',
              g.Surname),
       CASE WHEN r.u_named % 100 < 5 THEN '' WHEN r.u_named % 100 < 7 THEN NULL
            WHEN r.u_named % 100 < 9 THEN '      ' WHEN r.u_named % 100 < 10 THEN ' ' ELSE g.Name END
FROM (SELECT n,
             conv(substr(h, 1, 8), 16, 10) AS u_cust,
             conv(substr(h, 9, 8), 16, 10) AS u_detail,
             conv(substr(h, 17, 8), 16, 10) AS u_named
      FROM gen_rand) r
JOIN gen_customer g ON g.c = 1 + r.u_cust % @customers;

INSERT INTO Vehicle2 (AgyCode, CltNum, Vin, NamedInsured)
SELECT STRAIGHT_JOIN g.AgyCode, g.Number,
       upper(substr(r.h, 73, 17)),
       CASE WHEN r.u_named % 100 < 5 THEN '' WHEN r.u_named % 100 < 7 THEN NULL
            WHEN r.u_named % 100 < 9 THEN '      ' WHEN r.u_named % 100 < 10 THEN ' ' ELSE g.Name END
FROM (SELECT n, h,
             conv(substr(h, 25, 8), 16, 10) AS u_cust,
             conv(substr(h, 33, 8), 16, 10) AS u_named
      FROM gen_rand) r
JOIN gen_customer g ON g.c = 1 + r.u_cust % @customers;

INSERT INTO propa (AgyCode, CltNum, Location, NamedInsured)
SELECT STRAIGHT_JOIN g.AgyCode, g.Number,
       concat(1 + r.u_detail % 9999, ' ',
              ELT(1 + (r.u_detail DIV 9999) % 8, 'Harbour St', 'Mill Lane', 'Oak Avenue', 'Church Road',
                  'O''Neill Court', 'Station Road', 'High Street', 'Königsweg')),
       CASE WHEN r.u_named % 100 < 5 THEN '' WHEN r.u_named % 100 < 7 THEN NULL
            WHEN r.u_named % 100 < 9 THEN '      ' WHEN r.u_named % 100 < 10 THEN ' ' ELSE g.Name END
FROM (SELECT n,
             conv(substr(h, 41, 8), 16, 10) AS u_cust,
             conv(substr(h, 49, 8), 16, 10) AS u_detail,
             conv(substr(h, 57, 8), 16, 10) AS u_named
      FROM gen_rand) r
JOIN gen_customer g ON g.c = 1 + r.u_cust % @customers;

DROP TEMPORARY TABLE gen_rand, gen_customer, gen_lookup, gen_agency, gen_pick, gen_code;
