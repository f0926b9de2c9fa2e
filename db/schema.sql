-- The tables of a converted agency database that the tool reads and repairs, with the columns it
-- names. Codes and numbers are character columns; AttchSeq and PolSeq are integers. No unique keys:
-- converted data may repeat a key, and the tool must cope with that.

CREATE TABLE Agency (
  AgyCode varchar(2),
  AgencyName varchar(60),
  KEY (AgyCode)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE Policy (
  AgyCode varchar(2),
  PolNum varchar(25),
  PolSeq int,
  ClsCode varchar(10),
  CmpCode varchar(10),
  DptCode varchar(10),
  `Prd Code` varchar(10),
  TrnCode varchar(10),
  KEY policy_number (AgyCode, PolNum, PolSeq),
  KEY policy_producer (AgyCode, `Prd Code`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE ClassTypes (AgyCode varchar(2), Number varchar(10), Description varchar(40), KEY (AgyCode, Number))
  ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE Company (AgyCode varchar(2), Number varchar(10), Description varchar(40), KEY (AgyCode, Number))
  ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE Department (AgyCode varchar(2), Number varchar(10), Description varchar(40), KEY (AgyCode, Number))
  ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE Producer (AgyCode varchar(2), Number varchar(10), Description varchar(40), KEY (AgyCode, Number))
  ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE Trans (AgyCode varchar(2), Number varchar(10), Description varchar(40), KEY (AgyCode, Number))
  ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE Customer (
  AgyCode varchar(2),
  Number varchar(12),
  Name varchar(60),
  RelatedClt varchar(12),
  KEY (AgyCode, Number)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE InvDetailTbl (
  agyCode varchar(2),
  InvNum varchar(12),
  LineNum int,
  TrnCode varchar(10),
  CltNum varchar(12),
  PrdCode varchar(10),
  Prd2Code varchar(10),
  ClsCode varchar(10),
  CmpCode varchar(10),
  DptCode varchar(10),
  Amount decimal(12,2)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE AttchList (
  AgyCode varchar(2),
  CltNum varchar(12),
  PolNum varchar(25),
  AttchSeq int,
  FilePath varchar(255),
  KEY attachment (AgyCode, CltNum, PolNum, AttchSeq)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE driver2 (AgyCode varchar(2), CltNum varchar(12), DriverName varchar(60), NamedInsured varchar(60))
  ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE Vehicle2 (AgyCode varchar(2), CltNum varchar(12), Vin varchar(20), NamedInsured varchar(60))
  ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE propa (AgyCode varchar(2), CltNum varchar(12), Location varchar(60), NamedInsured varchar(60))
  ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
